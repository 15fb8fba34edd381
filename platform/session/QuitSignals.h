#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that ask a process to end (SIGTERM: the session's end, `systemctl --user stop`,
// `kill`; SIGINT: Ctrl+C; SIGHUP: the terminal gone) as a Qt signal on the event loop's thread, so
// that the program ends the way it does when its window closes, with every destructor run.
//
// The handler only writes the signal's number into a pipe (the self-pipe: write() is one of the
// few calls a signal handler may make), whose other end the event loop watches. signalfd would
// need the signals blocked in every thread, and Qt and the libraries under it have started threads
// of their own by the time this is made.
//
// One at a time in a process: the handler reaches the pipe through a static.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Gives the signals back their default action.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Gives the signals back their default action now: a further one ends the process at once.
    void restoreDefaults();

signals:
    void received(int signalNumber);

private:
    void readPipe();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
