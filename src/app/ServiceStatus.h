#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class TAppCore;

// What the service tells systemd: ready once the scheduler runs, the jobs
// that run now as its status ("Загрузка: Склад"), which "systemctl status"
// shows, and that it is stopping while its jobs end.
class TServiceStatus : public QObject {
    Q_OBJECT
public:
    explicit TServiceStatus(TAppCore& core, QObject* parent = nullptr);

    void Ready();
    void Reloading();
    void Stopping();

    // The status line of the jobs in the run lists now.
    static QString RunningText(TAppCore& core);

private:
    void Update();

    TAppCore& core_;
    QTimer timer_;
    QString sent_;
    bool stopping_ = false;
};
