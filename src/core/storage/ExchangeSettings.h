#pragma once

#include "core/storage/Moment.h"
#include "core/storage/RecordColumn.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class TSettingsDatabase;

// One row of `bases`: one field per column, named as the column. Flag texts
// keep their stored form ("y"/"n", passive modes "p"/"a"); read them with
// IsOn and IsPassive. NULL reads as "", 0 or false.
struct ExchangeSettings {
    int ID = 0;
    // Counts the saves from the windows; a dialog's save carries the one it
    // loaded and is refused when another window saved in between.
    int Revision = 0;
    // The 87 columns the exchange dialog edits, in table order.
    QString Name;
    bool AutoConn = false;
    QString AutoConnName;
    QString ConnLogin;
    QString ConnPsw;
    bool AutoDisConn = false;
    QString AutoDisConnName;
    QString OneSPath;
    QString OneSLogin;
    QString OneSPsw;
    int SendMailFTP = 0;
    QString SendHeader;
    QString SendEmail;
    QString SendSMTP;
    QString SendPort;
    bool SendAuth = false;
    QString SendLogin;
    QString SendPsw;
    QString SendFile;
    QString SendFTPHost;
    QString SendFTPLogin;
    QString SendFTPPsw;
    QString SendFTPFile;
    int RecMailFTP = 0;
    QString RecPOP;
    QString RecPort;
    QString RecLogin;
    QString RecPsw;
    QString RecHeader;
    QString RecDir;
    bool RecDelFile = false;
    int RecOld = 0;
    QString RecFTPHost;
    QString RecFtpLogin;
    QString RecFTPPsw;
    QString RecFTPFile;
    int AutoExchange = 0;
    int RecFTPProxyType = 0;
    QString RecFTPProxyHost;
    QString RecFTPProxyPort;
    QString RecFTPProxyUser;
    QString RecFTPProxyPsw;
    QString RecMono;
    int SendFTPProxyType = 0;
    QString SendFTPProxyHost;
    QString SendFTPProxyPort;
    QString SendFTPProxyUser;
    QString SendFTPProxyPsw;
    QString BaseCode;
    bool SendTLS = false;
    QString RecLocalFilename;
    QString SendLocalFilename;
    QString RecFTPPort;
    QString SendFTPPort;
    int OneSTimeout = 0;
    QString InjSend;
    QString InjSendPath;
    QString InjSendMask;
    int InjSendType = 0;   // stored as the one-digit text
    QString InjSendExc;
    QString InjRec;
    QString InjRecPath;
    QString InjRecExc;
    QString RecHardFreeUsers;
    QString RecCheckOldFile;
    QString SendZipPsw;
    QString RecFTPPassMode;
    QString SendFTPPassMode;
    QString Send1CFormat;
    QString RecService;
    QString SendService;
    QString RecEvent;
    QString SendEvent;
    QString SendAttachLog;
    QString RecExtrLog;
    QString RecMonoOnSize;
    int RecArcSize = 0;
    int SendTLSMethod = 0;
    QString RecTLS;
    int RecTLSMethod = 0;
    QString SendSenderEmail;
    bool RecDelLocFileAfter = false;
    int RecAutoClosePause = 0;
    // With RecTLS / SendTLS on: "y" upgrades a plain connection (STLS, STARTTLS)
    // instead of speaking TLS from the first byte.
    QString RecSTLS;
    QString SendStartTLS;
    QString RecFTPTLS;     // FTP over explicit TLS, "y" on
    QString SendFTPTLS;
    // Run stamps: written by the jobs and the dispatcher, never by Update/Insert.
    TMoment LastDo, LastDoRead, LastDoWrite, LastRecDate;

    friend bool operator==(const ExchangeSettings&, const ExchangeSettings&) = default;
};

// Transport codes of SendMailFTP and RecMailFTP; every other value means local.
enum ExchangeTransport { kTransportMail = 1, kTransportFtp = 2, kTransportLocal = 3 };

// Only the exact "y" is on; only the exact "p" is passive.
inline bool IsOn(const QString& flag) { return flag == QLatin1String("y"); }
inline QString FlagText(bool on) { return on ? QStringLiteral("y") : QStringLiteral("n"); }
inline bool IsPassive(const QString& mode) { return mode == QLatin1String("p"); }
inline QString PassiveText(bool passive) { return passive ? QStringLiteral("p") : QStringLiteral("a"); }

// The names of the 87 edited columns, in table order.
const QStringList& ExchangeEditedColumns();

// The values a new exchange starts with in the dialog.
ExchangeSettings NewExchangeSettings();

// Every column of `bases`, as LoadExchange reads them.
const QList<TRecordColumn<ExchangeSettings>>& ExchangeColumns();

std::optional<ExchangeSettings> LoadExchange(TSettingsDatabase& db, int id);
// Ordered by Name.
QList<ExchangeSettings> LoadAllExchanges(TSettingsDatabase& db);
// Both write the 87 edited columns in one statement, in their normal forms:
// BaseCode trimmed, OneSPath and RecDir without a trailing "/", InjSendPath and
// InjRecPath with exactly one (empty ones stay empty), a transport code
// outside 1..3 as 3. Updating
// a row that no longer exists throws TStorageError.
void UpdateExchange(TSettingsDatabase& db, int id, const ExchangeSettings& s);
int InsertExchange(TSettingsDatabase& db, const ExchangeSettings& s);
// Its file_shot and file_shot2 rows go by the cascade.
void DeleteExchange(TSettingsDatabase& db, int id);

// The run stamps "LastDoRead", "LastDoWrite", "LastDo", "LastRecDate"; any
// other column name throws TStorageError. A missing row or NULL reads as day 0.
void WriteExchangeStamp(TSettingsDatabase& db, int id, const QString& column, const TMoment& moment);
TMoment ReadExchangeStamp(TSettingsDatabase& db, int id, const QString& column);
