#pragma once

#include <QObject>

class QSocketNotifier;

namespace tovra {

// Turns the operating system's requests to end the process (SIGTERM, SIGINT
// and SIGHUP on Linux) into a signal on the event loop, so that they take the
// same path as the tray's "Quit": the system proxy is cleared and the
// children end with the client. One instance per process.
class ExitSignals : public QObject {
    Q_OBJECT
public:
    explicit ExitSignals(QObject *parent = nullptr);
    ~ExitSignals() override;

signals:
    // The number of the operating-system signal that arrived.
    void exitRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tovra
