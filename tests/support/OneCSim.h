#pragma once

#include <QString>
#include <QStringList>

// The built onec-sim as the tests drive it: simulated infobases, batch runs
// of its Configurator, the peer's side of an exchange.
namespace testsupport {

struct TSimRun {
    int exitCode = -1; // -1: it did not start, crashed or did not end
    QString output;    // standard output and error together
};

// Runs "onec-sim <args>" to its end.
TSimRun RunOneCSim(const QStringList& args);

// The batch command line as Quorvandel writes it, CONFIG /D"..." /N"..."
// /P"..." /@"...", split as QProcess splits it.
QStringList BatchArguments(const QString& infobase, const QString& user, const QString& password,
                           const QString& parameterFile);

// Writes base.prm for the peer's own Configurator (CP1251, CR LF): one
// automatic exchange with direction, e.g. "WriteTo=0A" or "ReadFrom=*",
// logging to base.log; gives the batch arguments that run it on infobase.
QStringList PeerExchangeArguments(const QString& infobase, const QString& base, const QString& direction);

} // namespace testsupport
