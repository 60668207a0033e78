#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What one batch run is asked to do: the command line and the parameter file.
struct TSimCommandLine {
    QString folder;   // /D
    QString user;     // /N
    QString password; // /P
    QString parameterFile; // /@
};

// Parses "CONFIG /D<folder> /N<user> /P<password> /@<file>": each switch is one
// argument, its value with or without the surrounding double quotes.
// False with a Russian reason in error.
bool ParseCommandLine(const QStringList& args, TSimCommandLine& line, QString& error);

struct TSimBatchTask {
    QString output; // log file ("Output=")
    bool quit = true;
    bool autoExchange = false;
    bool unloadData = false;
    bool checkAndRepair = false;
    bool sharedMode = true;
    bool hasReadFrom = false;
    bool hasWriteTo = false;
    QString readFrom;  // codes as written: "0A", "0A, 0B", "*"
    QString writeTo;
    QStringList repairOptions; // names of [CheckAndRepair] options set to 1
    QString unloadToFile;
    bool includeUserDef = false;
};

// Reads the parameter file (lines ending in CR LF or LF, in codePage).
// On failure gives false with a Russian reason; task.output is filled as soon
// as it is known, so the caller can still write the reason into the log.
bool ReadParameterFile(const QString& path, const QByteArray& codePage, TSimBatchTask& task, QString& error);
