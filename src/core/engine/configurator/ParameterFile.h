#pragma once

#include "core/engine/configurator/ConfiguratorVariant.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class TProgramSettings;

// What goes into one parameter file of the Configurator's batch mode.
struct TParameterFileRequest {
    TConfiguratorVariant Variant = TConfiguratorVariant::Receive;
    // Receive and send: the peer codes for "ReadFrom=" / "WriteTo=".
    QString Codes;
    bool SharedMode = true;
    // Receive in a merged run: the same run writes the outgoing data too.
    bool AlsoWrite = false;
    // Receive and send: the option list of maintenance switches (RecService, SendService).
    QString ServiceList;
    // Archive: the file the infobase is unloaded to.
    QString UnloadTarget;
};

// The codes text of an exchange: BaseCode trimmed at both ends, "*" when empty.
QString ParameterFileCodes(const QString& baseCode);

// The codes of a send that serves only the peers whose archive the receive
// before it fetched: those of baseCode, in its order, that `received` holds,
// joined by "," (empty when there are none).
QString ReceivedCodesOnly(const QString& baseCode, const QStringList& received);

// The time stamp the file names are made of: year, month, day, hour, minute,
// second and millisecond, each of at least two digits.
QString ParameterFileStamp(const QDateTime& moment);

// The lines of the file, without line ends; `base` is the path without extension.
QStringList ParameterFileLines(const TParameterFileRequest& request, const QString& base, bool noClose);

// Writes the file into "TempFiles" of the program folder, in the CodePage,
// its paths in the form the Configurator reads (a Windows one: its prefix's),
// lines ending in CR LF, named from the clock's time; a name already taken
// (two runs in one millisecond) gets a suffix "_1", "_2", ... so no run
// overwrites another's file or log. Gives the path of the ".prm" file, or an
// empty text when it cannot be written (nothing is left behind then).
QString WriteParameterFile(const TParameterFileRequest& request, const TProgramSettings& settings);

// The Configurator's log of a parameter file: ".prm" replaced by ".log".
QString ConfiguratorLogPath(const QString& parameterFile);

// The history line when no parameter file could be written.
QString ParameterFileFailureText(TConfiguratorVariant variant);
