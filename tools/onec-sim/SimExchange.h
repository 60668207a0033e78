#pragma once

#include "SimBatchTask.h"
#include "SimLog.h"
#include "SimSettings.h"

// The batch work of one run. Each gives true when its part succeeded and has
// written its lines (…Beg per peer, errors, …Suc or …Fail) into the log.

// Exchange archive entries: the transfer header, the data, a configuration.
inline constexpr const char* ExchangeIdEntry = "1Cv77Dld.id";
inline constexpr const char* ExchangeDataEntry = "1Cv77Dld.dat";
inline constexpr const char* ExchangeMdEntry = "1Cv7.md";
// The configuration file of the infobase, replaced by a loaded ".md" entry.
inline constexpr const char* InfobaseMdFile = "1Cv7.MD";
inline constexpr const char* UsersMarkerFile = "SYSLOG/links.tmp";

struct TSimRun {
    const TSimSettings& settings;
    const TSimBatchTask& task;
    TSimLog& log;
};

// The comma-separated transfer header: field 2 the sender, field 5 the sender
// and field 7 the receiver in double quotes.
QByteArray BuildExchangeId(const QString& sender, const QString& receiver, const QByteArray& codePage);
bool ParseExchangeId(const QByteArray& bytes, const QByteArray& codePage, QString& sender, QString& receiver);

// Codes of a ReadFrom=/WriteTo= value: "*" means every peer.
QStringList RequestedCodes(const TSimSettings& settings, const QString& value);

void RunCheckAndRepair(const TSimRun& run);
bool RunReceive(const TSimRun& run);
bool RunSend(const TSimRun& run);
bool RunUnload(const TSimRun& run);
