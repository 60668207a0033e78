#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Drives the built onec-sim: sets up infobases, writes parameter files in
// CP1251 with CR LF as Quorvandel does, runs the program and reads its log.
class OneCSimTest : public testsupport::SandboxTest {
protected:
    void SetUp() override;

    // Runs "onec-sim <args>" to its end; gives its exit code (-1: did not end).
    int Sim(const QStringList& args);
    // onec-sim init <Path(folder)> <args>; fails the test when it fails.
    void Init(const QString& folder, const QStringList& args);

    // Writes a parameter file from lines; gives its path. "$LOG" in a line
    // stands for the log path LogPath(name).
    QString Params(const QString& name, const QStringList& lines);
    QString LogPath(const QString& name) const { return Path(name + ".log"); }

    // The batch run with the command line split as QProcess splits it.
    int Batch(const QString& folder, const QString& prm, const QString& user = {}, const QString& password = {});

    // Log lines, each split into its ";" fields (at least 8 of them).
    QList<QStringList> LogLines(const QString& name) const;
    // Field 5 of every line, in order.
    QStringList LogCodes(const QString& name) const;

    QString lastOutput_;
};
