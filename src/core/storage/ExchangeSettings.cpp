/*
 * Maps exchange records to rows of `bases` through column lists that pair a column name with a
 * field. One list holds what the dialog edits and drives both the insert and the update; a wider
 * one adds the id, the run stamps and the revision and drives the loads. Edited values pass
 * through a normal form on their way to the database, while loads return what is stored. The run
 * stamps have their own one-column read and write, so a running job and a dialog save do not
 * overwrite each other's columns.
 */
#include "core/storage/ExchangeSettings.h"

#include "core/storage/OptionList.h"
#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"

namespace {

using TColumn = TRecordColumn<ExchangeSettings>;
// The field name serves as the SQL column name too, so renaming a field in ExchangeSettings
// changes the statements built from these lists.
#define COLUMN(name) TColumn{QStringLiteral(#name), &ExchangeSettings::name}

// The edited columns, in table order; InjSendType is special-cased on write.
const QList<TColumn>& EditedColumns()
{
    // Built on the first call and shared afterwards; callers get a reference to the same list.
    static const QList<TColumn> columns = {
        COLUMN(Name), COLUMN(AutoConn), COLUMN(AutoConnName), COLUMN(ConnLogin), COLUMN(ConnPsw),
        COLUMN(AutoDisConn), COLUMN(AutoDisConnName), COLUMN(OneSPath), COLUMN(OneSLogin), COLUMN(OneSPsw),
        COLUMN(SendMailFTP), COLUMN(SendHeader), COLUMN(SendEmail), COLUMN(SendSMTP), COLUMN(SendPort),
        COLUMN(SendAuth), COLUMN(SendLogin), COLUMN(SendPsw), COLUMN(SendFile), COLUMN(SendFTPHost),
        COLUMN(SendFTPLogin), COLUMN(SendFTPPsw), COLUMN(SendFTPFile), COLUMN(RecMailFTP), COLUMN(RecPOP),
        COLUMN(RecPort), COLUMN(RecLogin), COLUMN(RecPsw), COLUMN(RecHeader), COLUMN(RecDir),
        COLUMN(RecDelFile), COLUMN(RecOld), COLUMN(RecFTPHost), COLUMN(RecFtpLogin), COLUMN(RecFTPPsw),
        COLUMN(RecFTPFile), COLUMN(AutoExchange), COLUMN(RecFTPProxyType), COLUMN(RecFTPProxyHost),
        COLUMN(RecFTPProxyPort), COLUMN(RecFTPProxyUser), COLUMN(RecFTPProxyPsw), COLUMN(RecMono),
        COLUMN(SendFTPProxyType), COLUMN(SendFTPProxyHost), COLUMN(SendFTPProxyPort),
        COLUMN(SendFTPProxyUser), COLUMN(SendFTPProxyPsw), COLUMN(BaseCode), COLUMN(SendTLS),
        COLUMN(RecLocalFilename), COLUMN(SendLocalFilename), COLUMN(RecFTPPort), COLUMN(SendFTPPort),
        COLUMN(OneSTimeout), COLUMN(InjSend), COLUMN(InjSendPath), COLUMN(InjSendMask), COLUMN(InjSendType),
        COLUMN(InjSendExc), COLUMN(InjRec), COLUMN(InjRecPath), COLUMN(InjRecExc), COLUMN(RecHardFreeUsers),
        COLUMN(RecCheckOldFile), COLUMN(SendZipPsw), COLUMN(RecFTPPassMode), COLUMN(SendFTPPassMode),
        COLUMN(Send1CFormat), COLUMN(RecService), COLUMN(SendService), COLUMN(RecEvent), COLUMN(SendEvent),
        COLUMN(SendAttachLog), COLUMN(RecExtrLog), COLUMN(RecMonoOnSize), COLUMN(RecArcSize),
        COLUMN(SendTLSMethod), COLUMN(RecTLS), COLUMN(RecTLSMethod), COLUMN(SendSenderEmail),
        COLUMN(RecDelLocFileAfter), COLUMN(RecAutoClosePause), COLUMN(RecSTLS), COLUMN(SendStartTLS),
        COLUMN(RecFTPTLS), COLUMN(SendFTPTLS),
    };
    return columns;
}

// ID, the stamps and Revision appear only here, not in the edited list: they are read with the
// row, but UpdateExchange and InsertExchange leave them out of their statements.
const QList<TColumn>& AllColumns()
{
    static const QList<TColumn> columns = [] {
        QList<TColumn> all = {COLUMN(ID)};
        all += EditedColumns();
        all += {COLUMN(LastDo), COLUMN(LastDoRead), COLUMN(LastDoWrite), COLUMN(LastRecDate), COLUMN(Revision)};
        return all;
    }();
    return columns;
}

#undef COLUMN

// The spellings that may enter the SQL text of the stamp functions; CheckedStampColumn returns one
// of these and nothing else.
const QStringList kStampColumns = {QStringLiteral("LastDoRead"), QStringLiteral("LastDoWrite"),
                                   QStringLiteral("LastDo"), QStringLiteral("LastRecDate")};

// Codes 1 to 3 pass unchanged; anything else becomes local, so 0 or 7 is stored as 3.
int StoredTransport(int code)
{
    return code >= kTransportMail && code <= kTransportLocal ? code : kTransportLocal;
}

// Takes the record by value, so the caller's copy keeps the text as typed; only the stored row is
// normalised. A record compared with its reloaded row can therefore differ in these fields.
ExchangeSettings NormalForm(ExchangeSettings s)
{
    s.BaseCode = s.BaseCode.trimmed();
    s.OneSPath = StripTrailingBackslash(s.OneSPath);
    s.RecDir = StripTrailingBackslash(s.RecDir);
    // An empty injection folder stays empty: made "/" it would be the root.
    s.InjSendPath = s.InjSendPath.isEmpty() ? QString() : WithTrailingSeparator(s.InjSendPath);
    s.InjRecPath = s.InjRecPath.isEmpty() ? QString() : WithTrailingSeparator(s.InjRecPath);
    s.SendMailFTP = StoredTransport(s.SendMailFTP);
    s.RecMailFTP = StoredTransport(s.RecMailFTP);
    return s;
}

// Binds the same column list that the insert and update statements are built from, so placeholders
// and values stay matched when a column is added to EditedColumns.
void BindEdited(TQuery& q, const ExchangeSettings& s)
{
    const ExchangeSettings stored = NormalForm(s);
    BindRecord(q, stored, EditedColumns());
    // Bound again after BindRecord, this time as text, since the column holds the digit as text: 2
    // goes in as "2". The order matters, because the later value has to be the one that stays.
    q.Bind(QStringLiteral("InjSendType"), QString::number(stored.InjSendType));
}

// A column name cannot be a bound parameter and must be put into the SQL text, so it is first
// matched against the known stamps. Case is ignored and the listed spelling is returned: "lastdo"
// gives "LastDo".
QString CheckedStampColumn(const QString& column)
{
    for (const QString& stamp : kStampColumns)
        if (stamp.compare(column, Qt::CaseInsensitive) == 0)
            return stamp;
    throw TStorageError(QStringLiteral("«%1» не является отметкой времени обмена").arg(column));
}

// Expects the query to stand on a row, that is, after a Next() that returned true.
ExchangeSettings ReadExchange(const TQuery& q)
{
    ExchangeSettings s;
    ReadRecord(q, s, AllColumns());
    return s;
}

} // namespace

const QList<TRecordColumn<ExchangeSettings>>& ExchangeColumns()
{
    return AllColumns();
}

const QStringList& ExchangeEditedColumns()
{
    static const QStringList names = ColumnNames(EditedColumns());
    return names;
}

// Only fills a record in memory; nothing is stored until InsertExchange. Fields not set here keep
// the defaults of the struct: empty text, 0 or false.
ExchangeSettings NewExchangeSettings()
{
    ExchangeSettings s;
    s.Name = QStringLiteral("Новый обмен");
    s.SendMailFTP = kTransportMail;
    s.RecMailFTP = kTransportMail;
    // The port fields are text, so the defaults are strings: 25 is the usual port of SMTP, 110 of
    // POP3 and 21 of FTP.
    s.SendPort = QStringLiteral("25");
    s.RecPort = QStringLiteral("110");
    s.RecOld = 3;
    s.RecFTPProxyPort = QStringLiteral("8080");
    s.SendFTPProxyPort = QStringLiteral("8080");
    // Flags kept as text go through FlagText, because IsOn accepts nothing but the exact "y"; the
    // bool fields take true or false directly.
    s.RecMono = FlagText(true);
    s.RecFTPPort = QStringLiteral("21");
    s.SendFTPPort = QStringLiteral("21");
    s.OneSTimeout = 20;
    s.InjSend = FlagText(false);
    s.InjSendPath = QString();
    s.InjSendMask = QStringLiteral("*.*");
    s.InjSendType = 2;
    s.InjRec = FlagText(false);
    s.InjRecPath = QString();
    s.RecHardFreeUsers = FlagText(false);
    s.RecCheckOldFile = FlagText(true);
    s.RecFTPPassMode = PassiveText(false);
    s.SendFTPPassMode = PassiveText(false);
    s.Send1CFormat = FlagText(false);
    s.RecService = DefaultOptionList(kServiceOptionKeys);
    s.SendService = DefaultOptionList(kServiceOptionKeys);
    s.RecEvent = DefaultOptionList(kEventOptionKeys);
    s.SendEvent = DefaultOptionList(kEventOptionKeys);
    s.SendAttachLog = FlagText(false);
    s.RecExtrLog = FlagText(false);
    s.RecMonoOnSize = FlagText(false);
    s.RecArcSize = 1024;
    s.RecTLS = FlagText(false);
    s.RecDelLocFileAfter = true;
    s.RecAutoClosePause = 120;
    s.RecSTLS = FlagText(false);
    s.SendStartTLS = FlagText(false);
    s.RecFTPTLS = FlagText(false);
    s.SendFTPTLS = FlagText(false);
    return s;
}

// An unknown id gives an empty optional rather than an error.
std::optional<ExchangeSettings> LoadExchange(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `Bases` WHERE `ID`=") + QString::number(id));
    if (!q.Next())
        return std::nullopt;
    return ReadExchange(q);
}

QList<ExchangeSettings> LoadAllExchanges(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `Bases` ORDER BY `Name`;"));
    QList<ExchangeSettings> all;
    while (q.Next())
        all << ReadExchange(q);
    return all;
}

// The row is chosen by the id argument; s.ID is not looked at. The revision is not checked here,
// so a dialog's save has to claim it first, as SaveExchangeWithSchedule does.
void UpdateExchange(TSettingsDatabase& db, int id, const ExchangeSettings& s)
{
    TQuery q(db);
    q.Prepare(UpdateStatement(QStringLiteral("Bases"), ExchangeEditedColumns(), QStringLiteral("ID"), id));
    BindEdited(q, s);
    ExecRowUpdate(q, QStringLiteral("Bases"), id);
}

// Gives the new row's id and ignores s.ID. The stamps and Revision that s carries are not written.
int InsertExchange(TSettingsDatabase& db, const ExchangeSettings& s)
{
    TQuery q(db);
    q.Prepare(InsertStatement(QStringLiteral("Bases"), ExchangeEditedColumns()));
    BindEdited(q, s);
    return ExecInsert(db, q, QStringLiteral("bases"));
}

void DeleteExchange(TSettingsDatabase& db, int id)
{
    TQuery q(db);
    q.Exec(QStringLiteral("DELETE FROM `Bases` WHERE `ID`=") + QString::number(id));
}

// Changes a single column, so a stamp can be written while a dialog holds the same exchange
// without touching its edited values or Revision. An UPDATE that matches no row is not an SQL
// error, unlike the checked update in UpdateExchange.
void WriteExchangeStamp(TSettingsDatabase& db, int id, const QString& column, const TMoment& moment)
{
    TQuery q(db);
    q.Prepare(QStringLiteral("UPDATE `Bases` SET `%1`=:ld WHERE `ID`=:id;").arg(CheckedStampColumn(column)));
    q.Bind(QStringLiteral("ld"), moment.ToVariant());
    q.Bind(QStringLiteral("id"), id);
    q.Exec();
}

TMoment ReadExchangeStamp(TSettingsDatabase& db, int id, const QString& column)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `%1` FROM `bases` WHERE `id`=%2").arg(CheckedStampColumn(column)).arg(id));
    // Both a missing row and an unset stamp end up as day 0, so a caller cannot tell them apart by
    // the result.
    return q.Next() ? TMoment::FromVariant(q.Value(0)) : TMoment();
}
