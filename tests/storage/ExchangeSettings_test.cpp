#include "StorageTestSupport.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"
#include "core/storage/Query.h"
#include "core/storage/StorageError.h"

namespace {

class ExchangeSettingsTest : public StorageTest {};

// Every edited field with a value of its own, already in its normal form.
ExchangeSettings Sample(const QString& tag)
{
    // The tag goes into most of the texts, so records "A" and "B" differ there and an update that
    // skips one of those columns is noticed.
    ExchangeSettings s;
    // The outer spaces are meant to survive: a name is stored as typed, unlike BaseCode, which is
    // trimmed.
    s.Name = "  Обмен " + tag + "  ";
    s.AutoConn = true;
    s.AutoConnName = "dial " + tag;
    s.ConnLogin = "conn-login-" + tag;
    s.ConnPsw = "conn-psw-" + tag;
    s.AutoDisConn = true;
    s.AutoDisConnName = "hangup " + tag;
    // No slash at the end, as this is the normal form for OneSPath and RecDir. The InjSendPath and
    // InjRecPath values further down end in one, which is theirs.
    s.OneSPath = "/srv/1c/" + tag;
    s.OneSLogin = "Администратор" + tag;
    // Holds both kinds of quotes, which would break a statement that had the value pasted in as it
    // is.
    s.OneSPsw = "1c'psw\"" + tag;
    s.SendMailFTP = 2;
    s.SendHeader = "Тема " + tag;
    s.SendEmail = "a@x.ru, b@y.ru";
    s.SendSMTP = "smtp." + tag;
    // Ports are text, and the leading zeros have to come back. Stored as a number, this would
    // return as "25".
    s.SendPort = "0025";
    s.SendAuth = true;
    s.SendLogin = "send-login-" + tag;
    s.SendPsw = "send-psw-" + tag;
    s.SendFile = "/srv/1c/" + tag + "/out.zip";
    s.SendFTPHost = "ftp-send." + tag;
    s.SendFTPLogin = "send-ftp-" + tag;
    s.SendFTPPsw = "send-ftp-psw-" + tag;
    s.SendFTPFile = "/out/" + tag + ".zip";
    s.RecMailFTP = 3;
    s.RecPOP = "pop." + tag;
    s.RecPort = "995";
    s.RecLogin = "rec@" + tag;
    s.RecPsw = "rec-psw-" + tag;
    s.RecHeader = "Заголовок " + tag;
    s.RecDir = "/var/in/" + tag;
    s.RecDelFile = true;
    s.RecOld = 365;
    s.RecFTPHost = "ftp-rec." + tag;
    s.RecFtpLogin = "rec-ftp-" + tag;
    s.RecFTPPsw = "rec-ftp-psw-" + tag;
    s.RecFTPFile = "/in/" + tag + ".zip";
    s.AutoExchange = -1;
    s.RecFTPProxyType = 4;
    s.RecFTPProxyHost = "proxy-rec." + tag;
    s.RecFTPProxyPort = "3128";
    s.RecFTPProxyUser = "rec-proxy-" + tag;
    s.RecFTPProxyPsw = "rec-proxy-psw-" + tag;
    s.RecMono = "n";
    s.SendFTPProxyType = 5;
    s.SendFTPProxyHost = "proxy-send." + tag;
    s.SendFTPProxyPort = "1080";
    s.SendFTPProxyUser = "send-proxy-" + tag;
    s.SendFTPProxyPsw = "send-proxy-psw-" + tag;
    s.BaseCode = "007, 010";
    s.SendTLS = true;
    s.RecLocalFilename = "/mnt/in/" + tag + ".zip";
    s.SendLocalFilename = "/mnt/out/" + tag + ".zip";
    s.RecFTPPort = "0021";
    s.SendFTPPort = "2121";
    s.OneSTimeout = 999999;
    s.InjSend = "y";
    s.InjSendPath = "/home/inj/" + tag + "/";
    s.InjSendMask = "*.ert";
    s.InjSendType = 1;
    s.InjSendExc = "a.txt\r\n*.bak";
    s.InjRec = "y";
    s.InjRecPath = "/home/injrec/" + tag + "/";
    s.InjRecExc = "*.tmp";
    s.RecHardFreeUsers = "y";
    s.RecCheckOldFile = "n";
    s.SendZipPsw = "zip-" + tag;
    s.RecFTPPassMode = "p";
    s.SendFTPPassMode = "p";
    s.Send1CFormat = "y";
    // Option lists begin with a line break and hold one name=value pair per line.
    s.RecService = "\r\nRepair=1\r\nPack=0";
    s.SendService = "\r\nReindex=1";
    // The second value contains a "=" of its own, which must not cut it short.
    s.RecEvent = "\r\nBeforeEvent=1\r\nBeforeEventEdit=echo a=b";
    s.SendEvent = "\r\nAfterEvent=1";
    s.SendAttachLog = "y";
    s.RecExtrLog = "y";
    s.RecMonoOnSize = "y";
    s.RecArcSize = 2048;
    s.SendTLSMethod = 3;
    s.RecTLS = "y";
    s.RecTLSMethod = 2;
    s.SendSenderEmail = "from@" + tag;
    // New exchanges have this switched on, so off is the value that shows the column is really
    // written.
    s.RecDelLocFileAfter = false;
    s.RecAutoClosePause = 45;
    s.RecSTLS = "y";
    s.SendStartTLS = "y";
    s.RecFTPTLS = "y";
    s.SendFTPTLS = "y";
    return s;
}

// Compares whole records, so one wrong or swapped column is enough to fail.
TEST_F(ExchangeSettingsTest, AllEditedColumnsSurviveInsertAndUpdate)
{
    TSettingsDatabase& db = FreshDatabase();
    // Pins the length of the column list. Someone who adds an edited column has to raise this
    // number and should give it a value in Sample, or the comparison below would not notice its
    // loss.
    ASSERT_EQ(ExchangeEditedColumns().size(), 87);

    ExchangeSettings first = Sample("A");
    first.LastDoRead = TMoment(1234.5);   // stamps are not written by insert or update
    first.ID = 77;                        // nor is the key
    const int id = InsertExchange(db, first);
    // The database hands out the key itself: 1 for the first row, not the 77 set above.
    EXPECT_EQ(id, 1);
    std::optional<ExchangeSettings> loaded = LoadExchange(db, id);
    ASSERT_TRUE(loaded);
    // Starts again from Sample because the stamp and the key put into "first" must not come back.
    ExchangeSettings expected = Sample("A");
    expected.ID = id;
    EXPECT_EQ(*loaded, expected);

    // The stamp is set before the update. Sample("B") carries none, so an update that wrote the
    // stamps would wipe it out.
    WriteExchangeStamp(db, id, "LastDoRead", TMoment(45000.75));
    UpdateExchange(db, id, Sample("B"));
    loaded = LoadExchange(db, id);
    ASSERT_TRUE(loaded);
    expected = Sample("B");
    expected.ID = id;
    expected.LastDoRead = TMoment(45000.75);
    EXPECT_EQ(*loaded, expected);
    // An unknown id gives an empty optional, not a record full of defaults.
    EXPECT_FALSE(LoadExchange(db, id + 1));
}

// A round trip would not show a change of storage type that reading undoes, so this asks SQLite
// for the type and the text of the stored value.
TEST_F(ExchangeSettingsTest, ColumnsAreStoredInTheirExactEncoding)
{
    TSettingsDatabase& db = FreshDatabase();
    const int id = InsertExchange(db, Sample("A"));
    // InjSendType is a number in the record but text in the table. LastDo is NULL because the
    // insert leaves the stamps out; an empty QVariant and a NULL column both give an empty string,
    // so the last comparison works for it too.
    struct {
        const char* column;
        const char* type;
        QVariant value;
    } const cases[] = {
        {"RecMono", "text", "n"},           {"InjSend", "text", "y"},
        {"RecFTPPassMode", "text", "p"},    {"InjSendType", "text", "1"},
        {"AutoConn", "integer", 1},         {"RecDelLocFileAfter", "integer", 0},
        {"SendMailFTP", "integer", 2},      {"AutoExchange", "integer", -1},
        {"RecFTPPort", "text", "0021"},     {"BaseCode", "text", "007, 010"},
        {"LastDo", "null", QVariant()},     {"OneSPsw", "text", "1c'psw\"A"},
    };
    for (const auto& c : cases) {
        TQuery q(db);
        // Column names cannot be bound as parameters, so they are put into the statement text,
        // here from the fixed table above.
        q.Exec(QStringLiteral("SELECT typeof(`%1`), `%1` FROM `bases` WHERE `ID`=%2").arg(c.column).arg(id));
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Value(0).toString(), c.type) << c.column;
        EXPECT_EQ(q.Value(1).toString(), c.value.toString()) << c.column;
    }
}

// The defaults are checked after a trip through the database, so they also have to pass the normal
// forms unchanged.
TEST_F(ExchangeSettingsTest, NewExchangeStartsWithTheDialogDefaults)
{
    TSettingsDatabase& db = FreshDatabase();
    const std::optional<ExchangeSettings> s = LoadExchange(db, InsertExchange(db, NewExchangeSettings()));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Name, "Новый обмен");
    EXPECT_EQ(s->SendMailFTP, 1);
    EXPECT_EQ(s->RecMailFTP, 1);
    EXPECT_EQ(s->SendPort, "25");
    EXPECT_EQ(s->RecPort, "110");
    EXPECT_EQ(s->RecFTPPort, "21");
    EXPECT_EQ(s->SendFTPPort, "21");
    EXPECT_EQ(s->RecFTPProxyPort, "8080");
    EXPECT_EQ(s->SendFTPProxyPort, "8080");
    EXPECT_EQ(s->RecFTPProxyType, 0);
    EXPECT_EQ(s->SendFTPProxyType, 0);
    EXPECT_EQ(s->RecTLSMethod, 0);
    EXPECT_EQ(s->SendTLSMethod, 0);
    EXPECT_EQ(s->OneSTimeout, 20);
    EXPECT_EQ(s->RecOld, 3);
    EXPECT_EQ(s->RecArcSize, 1024);
    EXPECT_EQ(s->RecAutoClosePause, 120);
    EXPECT_TRUE(s->RecDelLocFileAfter);
    EXPECT_EQ(s->InjSendPath, "") << "the root would let every file go or come anywhere";
    EXPECT_EQ(s->InjRecPath, "");
    EXPECT_EQ(s->InjSendMask, "*.*");
    EXPECT_EQ(s->InjSendType, 2);
    EXPECT_EQ(s->AutoExchange, 0);
    // These switches are stored as the letters "y" and "n"; the two PassMode fields use "a" and
    // "p" instead.
    const std::pair<QString, const char*> flags[] = {
        {s->RecCheckOldFile, "y"}, {s->RecMono, "y"},        {s->RecHardFreeUsers, "n"}, {s->RecMonoOnSize, "n"},
        {s->InjSend, "n"},         {s->InjRec, "n"},         {s->Send1CFormat, "n"},     {s->SendAttachLog, "n"},
        {s->RecExtrLog, "n"},      {s->RecTLS, "n"},         {s->RecFTPPassMode, "a"},   {s->SendFTPPassMode, "a"},
        {s->RecSTLS, "n"},         {s->SendStartTLS, "n"},
        {s->RecFTPTLS, "n"},       {s->SendFTPTLS, "n"},
    };
    for (const auto& [value, expected] : flags)
        EXPECT_EQ(value, expected);
    // The order of the options and the leading line break are part of the stored text, so a new
    // option changes this string.
    EXPECT_EQ(s->RecService, "\r\nRepair=0\r\nSkipUnresolved=0\r\nCreateForUnresolved=0\r\nReconstruct=0"
                             "\r\nPhysicalIntegrity=0\r\nReindex=0\r\nLogicalIntegrity=0\r\nRecalcSecondaries=0"
                             "\r\nRecalcTotals=0\r\nPack=0");
    EXPECT_EQ(s->SendService, s->RecService);
    EXPECT_EQ(s->RecEvent, "\r\nBeforeEvent=0\r\nBeforeEventEdit=\r\nBeforeEventWait=0"
                           "\r\nAfterEvent=0\r\nAfterEventEdit=\r\nAfterEventWait=0"
                           "\r\nAfterEventSuc=0\r\nAfterEventSucEdit=\r\nAfterEventSucWait=0"
                           "\r\nAfterEventFail=0\r\nAfterEventFailEdit=\r\nAfterEventFailWait=0");
    EXPECT_EQ(s->SendEvent, s->RecEvent);
    for (const QString& text : {s->AutoConnName, s->OneSPath, s->SendEmail, s->BaseCode, s->SendZipPsw,
                                s->SendSenderEmail, s->InjSendExc, s->RecLocalFilename})
        EXPECT_EQ(text, "");
    EXPECT_FALSE(s->AutoConn || s->AutoDisConn || s->SendAuth || s->RecDelFile || s->SendTLS);
    // Never run, so every schedule entry measured against them is due.
    EXPECT_EQ(s->LastDoRead.ToDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(s->LastDoWrite.Days(), 0.0);
    EXPECT_EQ(s->LastDo.Days(), 0.0);
}

// Insert and update bring typed input into one form, so code that joins paths or looks at the
// transport need not handle variants.
TEST_F(ExchangeSettingsTest, WritingAppliesTheNormalForms)
{
    TSettingsDatabase& db = FreshDatabase();
    // For oneSPath one slash at the end is cut off, and only one: "/srv/base//" becomes
    // "/srv/base/", and "/" becomes empty. For injPath a slash is added when it is missing. An
    // empty path stays empty there, as adding a slash would turn "not set" into the root folder.
    struct {
        QString typed;
        QString oneSPath;   // also RecDir
        QString injPath;    // InjSendPath and InjRecPath
    } const cases[] = {
        {"/srv/base/", "/srv/base", "/srv/base/"},
        {"/srv/base//", "/srv/base/", "/srv/base//"},
        {"/srv/base", "/srv/base", "/srv/base/"},
        {"", "", ""},
        {"/", "", "/"},
    };
    for (const auto& c : cases) {
        ExchangeSettings s = NewExchangeSettings();
        s.OneSPath = s.RecDir = s.InjSendPath = s.InjRecPath = c.typed;
        const std::optional<ExchangeSettings> stored = LoadExchange(db, InsertExchange(db, s));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->OneSPath, c.oneSPath) << c.typed.toStdString();
        EXPECT_EQ(stored->RecDir, c.oneSPath) << c.typed.toStdString();
        EXPECT_EQ(stored->InjSendPath, c.injPath) << c.typed.toStdString();
        EXPECT_EQ(stored->InjRecPath, c.injPath) << c.typed.toStdString();
    }

    // 1 and 2 stay as they are, and the other numbers tried here, among them 0, 4 and -1, are
    // stored as 3.
    const struct {
        int typed;
        int stored;
    } transports[] = {{1, 1}, {2, 2}, {3, 3}, {0, 3}, {4, 3}, {-1, 3}};
    for (const auto& t : transports) {
        ExchangeSettings s = NewExchangeSettings();
        s.SendMailFTP = s.RecMailFTP = t.typed;
        s.BaseCode = "  001 ,  002  ";
        const int id = InsertExchange(db, s);
        // Writes the same raw record again through the other path, so insert and update are both
        // held to these forms.
        UpdateExchange(db, id, s);
        const std::optional<ExchangeSettings> stored = LoadExchange(db, id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->SendMailFTP, t.stored) << t.typed;
        EXPECT_EQ(stored->RecMailFTP, t.stored) << t.typed;
        // Only the outer spaces are removed when storing. Those around the comma stay in the text,
        // and SplitCodes drops them when it takes the codes apart.
        EXPECT_EQ(stored->BaseCode, "001 ,  002");
        EXPECT_EQ(SplitCodes(stored->BaseCode), QStringList({"001", "002"}));
        EXPECT_TRUE(HasSeveralCodes(stored->BaseCode));
    }
}

// Columns without a value must read as empty, zero and off, so that a sparse row loads like a
// record that was never filled in.
TEST_F(ExchangeSettingsTest, RowWithNullsReadsAsEmptyZeroAndOff)
{
    TSettingsDatabase& db = FreshDatabase();
    TQuery(db).Exec("INSERT INTO `bases` (`Name`) VALUES (NULL)");
    const std::optional<ExchangeSettings> s = LoadExchange(db, 1);
    ASSERT_TRUE(s);
    ExchangeSettings expected;
    expected.ID = 1;
    // Apart from the key, the loaded record equals a default-constructed one.
    EXPECT_EQ(*s, expected);
    // An empty text is neither "y" nor a list with the option in it, so both checks answer no.
    EXPECT_FALSE(IsOn(s->RecMono));
    EXPECT_FALSE(OptionFlag(s->RecService, "Repair"));
    EXPECT_EQ(OptionValue(s->RecEvent, "BeforeEventEdit"), "");
}

// The names go in out of order, so a result in the order of the ids would fail.
TEST_F(ExchangeSettingsTest, AllExchangesComeOrderedByName)
{
    TSettingsDatabase& db = FreshDatabase();
    for (const char* name : {"Склад", "Бухгалтерия", "Магазин"}) {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = name;
        InsertExchange(db, s);
    }
    QStringList names;
    for (const ExchangeSettings& s : LoadAllExchanges(db))
        names << s.Name;
    EXPECT_EQ(names, QStringList({"Бухгалтерия", "Магазин", "Склад"}));
}

// The four run stamps are written by column name, outside the normal update.
TEST_F(ExchangeSettingsTest, RunStampsAreWrittenOneColumnAtATime)
{
    TSettingsDatabase& db = FreshDatabase();
    const int id = InsertExchange(db, NewExchangeSettings());
    const QStringList stamps = {"LastDoRead", "LastDoWrite", "LastDo", "LastRecDate"};
    // Each column gets a day of its own, 46000.5 to 46003.5, so a stamp landing in the wrong
    // column shows. Halves are exact in binary, which allows comparing them with EXPECT_EQ.
    for (int i = 0; i < stamps.size(); ++i)
        WriteExchangeStamp(db, id, stamps[i], TMoment(46000 + i + 0.5));
    const std::optional<ExchangeSettings> s = LoadExchange(db, id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->LastDoRead.Days(), 46000.5);
    EXPECT_EQ(s->LastDoWrite.Days(), 46001.5);
    EXPECT_EQ(s->LastDo.Days(), 46002.5);
    EXPECT_EQ(s->LastRecDate.Days(), 46003.5);
    // The column name is matched regardless of case.
    EXPECT_EQ(ReadExchangeStamp(db, id, "lastdo").Days(), 46002.5);
    // A missing row reads as 0, the same as an exchange that never ran, and does not throw.
    EXPECT_EQ(ReadExchangeStamp(db, id + 5, "LastDo").Days(), 0.0);
    // Only the stamp columns can be named: the name goes into the statement.
    EXPECT_THROW(WriteExchangeStamp(db, id, "Name`='x', `LastDo", TMoment(1)), TStorageError);
    // RecPsw is a real column of the table but not a stamp, so reading it is refused too.
    EXPECT_THROW(ReadExchangeStamp(db, id, "RecPsw"), TStorageError);
    // The refused call above must not have run even in part.
    EXPECT_EQ(LoadExchange(db, id)->Name, "Новый обмен");
}

// An exchange takes its rows in both snapshot tables with it, and rows of other exchanges stay.
TEST_F(ExchangeSettingsTest, DeletingAnExchangeRemovesItsFileSnapshots)
{
    TSettingsDatabase& db = FreshDatabase();
    const int kept = InsertExchange(db, NewExchangeSettings());
    const int gone = InsertExchange(db, NewExchangeSettings());
    {
        // The block ends the query before DeleteExchange works on the same tables.
        TQuery q(db);
        for (const char* table : {"file_shot", "file_shot2"}) {
            // One row for the exchange that stays and two for the one that goes, so the expected
            // count of 1 cannot come from deleting the wrong set.
            for (int id : {kept, gone, gone}) {
                q.Prepare(QStringLiteral("INSERT INTO `%1` (`Base_id`, `File`, `DT`, `Size`) VALUES (:ID, :F, :DT, :S);")
                              .arg(table));
                q.Bind("ID", id);
                q.Bind("F", "Inj/a.txt");
                q.Bind("DT", 46000.0);
                // 5 times 2 to the power of 32 is 21,474,836,480 bytes. A size cut down to 32 bits
                // would come back as 0.
                q.Bind("S", qint64(5) << 32);
                q.Exec();
            }
        }
    }
    DeleteExchange(db, gone);
    EXPECT_FALSE(LoadExchange(db, gone));
    for (const char* table : {"file_shot", "file_shot2"}) {
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(table)).toInt(), 1) << table;
        // The count alone would not tell whose row is left, so its owner is checked as well.
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT `Base_id` FROM `%1`").arg(table)).toInt(), kept) << table;
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT `Size` FROM `%1`").arg(table)).toLongLong(), qint64(5) << 32);
    }
    // A snapshot row for an exchange that does not exist is refused.
    EXPECT_THROW(TQuery(db).Exec("INSERT INTO `file_shot` (`Base_id`, `File`) VALUES (999, 'x')"), TStorageError);
    // The id of a deleted exchange is not given out again.
    EXPECT_EQ(InsertExchange(db, NewExchangeSettings()), gone + 1);
}

} // namespace
