#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The Configurator's log: lines of ";"-separated fields, CR LF, in the code
// page of the infobase. Fields: 0 date, 1 time, 2 user, 3 mode, 4 area,
// 5 event code, 6 and 7 details. Each line is flushed at once, so a run that
// hangs or is killed leaves what it wrote so far.
class TSimLog {
public:
    TSimLog(const QString& path, const QString& user, const QByteArray& codePage);
    bool IsOpen() const { return file_.isOpen(); }
    void Write(const QString& code, const QString& detail1, const QString& detail2 = {});

private:
    QFile file_;
    QString user_;
    QByteArray codePage_;
};
