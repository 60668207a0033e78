#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

// Command-line switches. A parameter is a switch when its first character is
// "-", "/" or "\" and the rest equals the switch name, letter case ignored;
// every other parameter is an argument. `parameters` never holds the program
// path itself.

bool IsSwitch(const QString& parameter, const QString& name);
bool HasSwitch(const QStringList& parameters, const QString& name);

// The parameters of this process's command line, without the program path.
QStringList CommandParameters();

// "INSTALL" or "UNINSTALL": the start is meant for the service.
bool HasServiceSwitch(const QStringList& parameters);

// Delivers one message to an instance; false when that instance cannot be
// reached (none running, or its channel does not answer).
using TMessagePoster = std::function<bool(int message, qint64 wParam, qint64 lParam)>;

// Turns the command switches into at most one message and hands it to post.
// The first of "ALL_READ", "ALL_WRITE", "ALL_READ_WRITE", "READ", "WRITE",
// "READ_WRITE" present wins; "CLOSE" is then the close-afterwards flag
// (lParam 1), and alone it asks the instance to close. An exchange id is the
// first parameter that is an integer; while post fails the scan goes on.
// True when a message was delivered.
bool PostRemoteCommand(const QStringList& parameters, const TMessagePoster& post);

// The long options, written exactly so: "--help", "--version" and
// "--folders" are answered without touching a running instance; "--status"
// (with "--json") and "--check" look at the program folder and create
// nothing; "--wait" makes a start that hands its command over wait for its
// jobs; "--service" is what the service unit passes.
enum class TInformationRequest { None, Help, Version, Folders, Status, Check };
TInformationRequest InformationRequestOf(const QStringList& parameters);
bool HasLongOption(const QStringList& parameters, const QString& option);

// "--attach <socket>": the window attaches to the instance listening there
// (a socket forwarded from another machine, say); "" without it.
QString AttachSocketOf(const QStringList& parameters);

// The reason the command line cannot be carried out, in Russian; empty when
// it can. Every parameter must be a known switch, a long option or the
// exchange id of "READ", "WRITE" or "READ_WRITE", which need one.
QString CommandLineError(const QStringList& parameters);
// The short usage that follows that reason on standard error.
QString UsageText();

QString HelpText();
QString VersionText();
// The copyright and licence lines that follow the version of "--version".
QString LicenceText();
// The answer to "--folders": where this start keeps its files and which help
// pages its help window shows, one folder a line.
QString FoldersText(const QString& programFolder, const QString& helpFolder);
