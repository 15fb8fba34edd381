#pragma once

#include <QString>

// Keeps the screen-cast portal's restore token between runs, so that the user chooses the screen
// once. One small file in the user's data folder; a token that is no plausible token reads as
// none.
class RestoreTokenStore {
public:
    explicit RestoreTokenStore(QString filePath);

    // <AppLocalDataLocation>/portal-restore-token, e.g. ~/.local/share/lumetra/….
    static QString defaultPath();

    QString load() const;
    // Replaces the stored token; an empty one drops it.
    bool save(const QString& token) const;
    void drop() const;
    const QString& filePath() const { return m_filePath; }

private:
    QString m_filePath;
};
