#pragma once

#include "platform/notify/Notifier.h"

#include <QList>
#include <QString>

#include <utility>

// Shows nothing, and remembers every notification as its (summary, body).
class RecordingNotifier : public Notifier {
public:
    void notify(const QString& summary, const QString& body) override
    {
        notifications.append({ summary, body });
    }

    QList<std::pair<QString, QString>> notifications;
};
