#pragma once

#include <QString>
#include <QTemporaryDir>

// HOME in a temporary folder for the rest of the test program, so that what Qt keeps for the user
// (the file dialog's history and last folder, in ~/.config/QtProject.conf) goes there and not
// into the home of whoever runs the tests. Made before the first dialog closes, while no setting
// has been read.
class TemporaryHome {
public:
    TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};
