#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns SIGTERM (the service manager's stop) and SIGINT into a Qt signal on
// the main thread, so the program ends through its normal shutdown and
// writes its settings, and SIGHUP (systemctl reload) into a reload of the
// program settings. The handler itself only writes one byte to a pipe.
// One object per process.
class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignals(QObject* parent = nullptr);
    ~TTerminationSignals() override;

Q_SIGNALS:
    void TerminationRequested(int signalNumber);
    void ReloadRequested();

private:
    void ReadPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
};
