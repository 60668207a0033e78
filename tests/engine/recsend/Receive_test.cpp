#include "RecSendFixture.h"
#include "UnendableHolder.h"

#include "core/engine/jobs/RecThread.h"
#include "core/engine/jobs/RunLists.h"
#include "core/engine/zip/FirstEntryDate.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/ScheduleEntry.h"
#include "platform/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace testsupport;

namespace {

// The peripheral infobase 0A receives from the central CB through the folder
// "share": CB writes share/CB-0A.zip, the job copies it into 0a/in.
class OneCodeReceive : public RecSendTest {
protected:
    // Both infobases must exist before CB sends, and CB must have sent before a test starts a job,
    // since the job only picks up an archive that is already in the share.
    void SetUp() override
    {
        RecSendTest::SetUp();
        // The record item=Стол starts in CB alone, so finding it in the store of 0a proves that
        // the archive was loaded.
        InitInfobase("cb", {"--code=CB", "--peer=0A", "--write=" + Path("share/CB-0A.zip"),
                            "--read=" + Path("cb/in/0A-CB.zip"), QStringLiteral("--record=item=Стол")});
        InitInfobase("0a", {"--code=0A", "--peer=CB", "--read=" + Path("0a/in/CB-0A.zip"),
                            "--write=" + Path("0a/out/0A-CB.zip"), "--record=own=1"});
        PeerSends("cb", "0A");
        exchange_ = NewExchange("0a", "CB");
        exchange_.RecLocalFilename = Path("share/CB-0A.zip");
        exchange_.RecDir = Path("0a/in");
    }

    // Where the copy has to land: RecDir plus the file name of the source. It must stay equal to
    // the --read path given to 0a, or the Configurator would look elsewhere.
    QString Fetched() const { return Path("0a/in/CB-0A.zip"); }

    ExchangeSettings exchange_;
};

} // namespace

TEST_F(OneCodeReceive, CopiesTheArchiveAndHasTheConfiguratorLoadIt)
{
    exchange_.RecDelFile = true;
    WriteFile(Path("0a/QuorvandelStop"), "");
    const int id = Save(exchange_);
    Receive(id);

    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_EQ(Texts().value(1), QStringLiteral("Удаляем стоп-файл \"%1\"").arg(Path("0a/QuorvandelStop")));
    EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop"))) << "a stop file left by a cut-off run is removed";
    EXPECT_EQ(Texts().first(), "Вход в процесс загрузки");
    EXPECT_EQ(Texts().last(), "Выход из процесса загрузки");
    EXPECT_TRUE(Wrote(QStringLiteral("Копируем файл \"%1\"...").arg(Path("share/CB-0A.zip"))));
    EXPECT_TRUE(Texts().contains(QRegularExpression(
        QStringLiteral("^Скопировали файл \".*share/CB-0A.zip\" \\[\\d+ (Байт|КБайт)\\] в \"%1\"$").arg(Fetched()))))
        << Texts().join('\n').toStdString();
    EXPECT_TRUE(Wrote(QStringLiteral("Запускаем 1С для автообмена [%1]...").arg(Path("0a"))));
    EXPECT_FALSE(QFileInfo::exists(Path("share/CB-0A.zip"))) << "RecDelFile deletes the source";
    EXPECT_TRUE(QFileInfo::exists(Fetched())) << "RecDelLocFileAfter is off";

    EXPECT_TRUE(Store("0a").contains(QStringLiteral("item=Стол"))) << Store("0a").toStdString();
    ASSERT_EQ(ParameterFiles().size(), 1);
    const QStringList prm = ParameterFiles().first();
    EXPECT_TRUE(prm.contains("SharedMode=1"));
    EXPECT_TRUE(prm.contains("ReadFrom=CB"));
    EXPECT_FALSE(prm.join('\n').contains("WriteTo="));

    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
    EXPECT_EQ(Stamp(id, "LastRecDate").Days(), 0.0) << "no age test, so nothing to remember";
}

// The mirror image of RecDelFile: the local copy goes once it is loaded, and the source stays
// because RecDelFile is off in NewExchange.
TEST_F(OneCodeReceive, DeletesTheLoadedArchiveWhenAsked)
{
    exchange_.RecDelLocFileAfter = true;
    const int id = Save(exchange_);
    Receive(id);
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << Texts().join('\n').toStdString();
    EXPECT_TRUE(Wrote(QStringLiteral("Удаляем файл обмена \"%1\"...").arg(Fetched())));
    EXPECT_FALSE(QFileInfo::exists(Fetched()));
    EXPECT_TRUE(QFileInfo::exists(Path("share/CB-0A.zip")));
}

// A source that already lies in RecDir is its own target: deleting "the
// source" after the copy would throw away the archive before it is loaded.
TEST_F(OneCodeReceive, ASourceThatIsItsOwnTargetIsNotDeleted)
{
    // A rename creates no folders, so the target folder has to be there first.
    ASSERT_TRUE(QDir().mkpath(Path("0a/in")));
    ASSERT_TRUE(QFile::rename(Path("share/CB-0A.zip"), Fetched()));
    exchange_.RecLocalFilename = Fetched();
    exchange_.RecDelFile = true;
    const int id = Save(exchange_);
    Receive(id);
    EXPECT_TRUE(QFileInfo::exists(Fetched()));
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("item=Стол"))) << Texts().join('\n').toStdString();
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
}

TEST_F(OneCodeReceive, AMissingSourceEndsTheJobBeforeTheConfigurator)
{
    exchange_.RecLocalFilename = Path("share/none.zip");
    const int id = Save(exchange_);
    Receive(id);
    // The whole list is compared, so the order counts too: first the missing file, then the failed
    // copy, then the failed transport step. The empty journal below shows that the Configurator
    // was not started.
    EXPECT_EQ(ErrorTexts(), (QStringList{QStringLiteral("Ошибка! Файл \"%1\" не найден.").arg(Path("share/none.zip")),
                                          "Ошибка при копировании файла!",
                                          "Ошибка! Проблемы при копировании файла..."}));
    EXPECT_TRUE(Journal("0a").isEmpty());
    EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
}

// The archive must be newer than the last one loaded: the same date is refused.
TEST_F(OneCodeReceive, AgeTestComparesTheFirstEntryDateWithTheLastLoaded)
{
    const QDateTime archiveDate = ReadFirstEntryDate(Path("share/CB-0A.zip"));
    ASSERT_TRUE(archiveDate.isValid());
    struct TCase {
        int lastLoadedOffsetSeconds;
        bool loads;
    };
    int run = 0;
    for (const TCase& c : {TCase{0, false}, TCase{60, false}, TCase{-1, true}}) {
        SCOPED_TRACE(c.lastLoadedOffsetSeconds);
        host_->lines.Clear();
        QFile::remove(Path("0a/onec-sim.journal"));
        exchange_.Name = QStringLiteral("Возраст %1").arg(++run);
        exchange_.RecCheckOldFile = "y";
        const int id = Save(exchange_);
        const TMoment lastLoaded = TMoment::FromDateTime(archiveDate.addSecs(c.lastLoadedOffsetSeconds));
        WriteExchangeStamp(host_->database, id, "LastRecDate", lastLoaded);
        Receive(id);
        if (c.loads) {
            EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
            EXPECT_EQ(Journal("0a").size(), 1);
            EXPECT_EQ(Stamp(id, "LastRecDate"), TMoment::FromDateTime(archiveDate));
            EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
        } else {
            EXPECT_EQ(ErrorTexts(), QStringList{QStringLiteral("Ошибка! Файл \"%1\" устарел!").arg(Fetched())});
            EXPECT_TRUE(Journal("0a").isEmpty()) << "the Configurator must not run";
            EXPECT_EQ(Stamp(id, "LastRecDate"), lastLoaded);
            EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
        }
    }
}

TEST_F(OneCodeReceive, AFailingConfiguratorFailsTheJob)
{
    struct TCase {
        QString simulate;
        QString error;
    };
    int run = 0;
    for (const TCase& c : {TCase{QStringLiteral("Simulate/UploadError=Нет связи"),
                                 QStringLiteral("Ошибка! Найдено соообщение об ошибке в логе 1С.")},
                           TCase{"Simulate/ExitCode=3", "Ошибка! Автоообмен завершен с ошибкой."}}) {
        SCOPED_TRACE(c.simulate.toStdString());
        host_->lines.Clear();
        ASSERT_EQ(Sim({"set", Path("0a"), "Simulate/UploadError=", "Simulate/ExitCode="}), 0);
        ASSERT_EQ(Sim({"set", Path("0a"), c.simulate}), 0) << lastOutput_.toStdString();
        exchange_.Name = QStringLiteral("Сбой %1").arg(++run);
        exchange_.RecCheckOldFile = "y";
        const int id = Save(exchange_);
        Receive(id);
        EXPECT_TRUE(ErrorTexts().contains(c.error)) << Texts().join('\n').toStdString();
        EXPECT_EQ(Texts().last(), "Выход из процесса загрузки");
        EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
        EXPECT_EQ(Stamp(id, "LastRecDate").Days(), 0.0) << "a failed load must not make the archive old";
    }
}

TEST_F(OneCodeReceive, AMissingOneCProgramOrInfobaseEndsTheJob)
{
    struct TCase {
        bool programMissing;
        QString error;
    };
    int run = 0;
    for (const TCase& c : {TCase{true, "Ошибка! 1С не найдено!"},
                           TCase{false, QStringLiteral("Ошибка! Не правильный путь (%1) к информационной базе!")
                                            .arg(Path("gone"))}}) {
        host_->lines.Clear();
        host_->settings.SetPathTo1C(c.programMissing ? Path("nowhere/1cv7") : BuiltProgram("onec-sim"));
        ExchangeSettings e = exchange_;
        e.Name = QStringLiteral("Нет %1").arg(++run);
        if (!c.programMissing)
            e.OneSPath = Path("gone");
        const int id = Save(e);
        Receive(id);
        EXPECT_EQ(ErrorTexts(), QStringList{c.error}) << Texts().join('\n').toStdString();
        EXPECT_TRUE(Journal("0a").isEmpty());
        EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
    }
}

// Logs packed by the peer come out only with the archive's password; a wrong
// one costs the logs, not the load (1C has the password of its own).
TEST_F(OneCodeReceive, AttachedLogsNeedTheArchivePassword)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("share/CB-0A.zip"), TZipArchive::TMode::Change,
                             ZipPasswordBytes(ZipPassword, "CP1251")));
        ASSERT_TRUE(zip.AddFromMemory("quorvandellogs\\2026-05-04.txt", EncodeText("09:00:00 история", "CP1251")));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    const QString extracted = Path("Logs/CB-0A.zip/2026-05-04.txt");
    int run = 0;
    for (const QString& password : {QStringLiteral("Чужой"), ZipPassword}) {
        SCOPED_TRACE(password.toStdString());
        host_->lines.Clear();
        exchange_.Name = QStringLiteral("Логи %1").arg(++run);
        exchange_.RecExtrLog = "y";
        exchange_.SendZipPsw = password;
        const int id = Save(exchange_);
        Receive(id);
        EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << Texts().join('\n').toStdString();
        if (password == ZipPassword) {
            EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
            EXPECT_EQ(DecodeText(ReadFile(extracted), "CP1251"), "09:00:00 история");
        } else {
            ASSERT_EQ(ErrorTexts().size(), 1) << Texts().join('\n').toStdString();
            EXPECT_TRUE(ErrorTexts().first().startsWith("Ошибка! Не верно указан пароль к zip-архиву"));
            EXPECT_FALSE(QFileInfo::exists(extracted));
        }
    }
}

namespace {

struct TFreeCase {
    const char* name;
    bool configuration; // the archive carries a configuration (RecMono)
    bool bigFile;       // the archive is larger than RecArcSize (RecMonoOnSize)
    // Argument for "set" on the receiving infobase; "Simulate/ExitCode=" with nothing after it
    // leaves the exit code unset.
    const char* simulate;
    // The history line that gives the reason for freeing the infobase.
    QString line;
    // The line expected in the parameter file: SharedMode=0 for exclusive mode, SharedMode=1 for
    // shared.
    const char* sharedMode;
    bool succeeds;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TFreeCase& c, std::ostream* os)
{
    *os << c.name;
}

// With users connected, an archive with a configuration is loaded in
// exclusive mode and a large one with the users asked to leave: the stop
// file is there while the Configurator runs and gone when the job ends,
// however it ends.
class FreeingReceive : public OneCodeReceive, public ::testing::WithParamInterface<TFreeCase> {
protected:
    void SetUp() override
    {
        OneCodeReceive::SetUp();
        if (GetParam().configuration) {
            // The archive from the base SetUp was written without a configuration, so CB has to
            // send again once the setting is on.
            ASSERT_EQ(Sim({"set", Path("cb"), "Simulate/MdEntry=true"}), 0);
            PeerSends("cb", "0A");
        }
        if (GetParam().bigFile) {
            // Data that does not compress takes the archive past one kilobyte.
            QByteArray noise(4096, '\0');
            // The 4096 random bytes alone make four whole kilobytes, which is above the RecArcSize
            // of 0 that the test sets.
            for (char& byte : noise)
                byte = char(QRandomGenerator::global()->bounded(256));
            TZipArchive zip;
            ASSERT_TRUE(zip.Open(Path("share/CB-0A.zip"), TZipArchive::TMode::Change,
                                 ZipPasswordBytes(ZipPassword, "CP1251")));
            ASSERT_TRUE(zip.AddFromMemory("noise.bin", noise));
            ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
        }
        ASSERT_EQ(Sim({"set", Path("0a"), QString::fromUtf8(GetParam().simulate)}), 0);
        // A line in links.tmp stands for a connected user. Without it the job would not look for a
        // configuration, as ConfigurationTestOnlyWhileUsersAreConnected shows, and nothing would
        // be freed.
        WriteFile(Path("0a/SYSLOG/links.tmp"), "user\r\n");
        // The Configurator notes whether the stop file is there when it starts.
        const QString wrapper = Path("1cv7.sh");
        // The script stands in for the 1C program: it writes the note only if the stop file
        // exists, then exec replaces the shell with the simulator. The arguments pass through
        // unchanged and the simulator's exit code reaches the job as its own, which the failing
        // case depends on.
        WriteFile(wrapper, QStringLiteral("#!/bin/sh\n[ -e '%1' ] && echo present > '%2'\nexec '%3' \"$@\"\n")
                               .arg(Path("0a/QuorvandelStop"), Path("stop-seen"), BuiltProgram("onec-sim"))
                               .toUtf8());
        // A newly written file is not executable, and the job could not start it.
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Replaces the direct path to the simulator that the base SetUp has set.
        host_->settings.SetPathTo1C(wrapper);
    }
};

} // namespace

// The three cases share one body: the reason for freeing differs, while the stop file must be
// created, be there during the Configurator run and be gone afterwards in each of them.
TEST_P(FreeingReceive, FreesTheInfobaseAndRemovesTheStopFile)
{
    const TFreeCase& c = GetParam();
    exchange_.RecMono = c.configuration ? "y" : "n";
    exchange_.RecMonoOnSize = c.bigFile ? "y" : "n";
    // With a limit of 0, an archive of one whole kilobyte already counts as large.
    exchange_.RecArcSize = 0;
    exchange_.RecHardFreeUsers = "y";
    exchange_.RecAutoClosePause = 0;
    const int id = Save(exchange_);
    Receive(id);

    EXPECT_TRUE(Wrote(c.line)) << Texts().join('\n').toStdString();
    EXPECT_TRUE(Wrote(QStringLiteral("Создаем стоп-файл \"%1\"").arg(Path("0a/QuorvandelStop"))));
    EXPECT_TRUE(Wrote(QStringLiteral("Удаляем стоп-файл \"%1\"").arg(Path("0a/QuorvandelStop"))));
    // The history shows only that the stop file was created and removed at some point; this note
    // proves that it was there when the Configurator started.
    EXPECT_EQ(ReadFile(Path("stop-seen")), "present\n");
    EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop")));
    ASSERT_EQ(ParameterFiles().size(), 1);
    EXPECT_TRUE(ParameterFiles().first().contains(QString::fromUtf8(c.sharedMode)));
    // Compares two truth values, so the failing case demands a stamp still at zero and not merely
    // the absence of a success.
    EXPECT_EQ(Stamp(id, "LastDoRead").Days() > 0.0, c.succeeds) << Texts().join('\n').toStdString();
    if (c.configuration && c.succeeds)
        EXPECT_EQ(ReadFile(Path("0a/1Cv7.MD")), "MD CB\r\n") << "the configuration was loaded";
}

// A configuration needs exclusive mode, while a large archive is still loaded in shared mode after
// the users were asked to leave. The third case repeats the first with exit code 3, to show that
// the stop file goes after a failure too. The lambda turns the case names into test names, so they
// have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeingReceive,
    ::testing::Values(
        TFreeCase{"Configuration", true, false, "Simulate/ExitCode=", QStringLiteral("Найден MD-файл!"), "SharedMode=0", true},
        TFreeCase{"BigFile", false, true, "Simulate/ExitCode=",
                  QStringLiteral("Размер файла больше допустимого для выполнения обновления в разделенном режиме!"),
                  "SharedMode=1", true},
        TFreeCase{"ConfigurationAndFailingConfigurator", true, false, "Simulate/ExitCode=3",
                  QStringLiteral("Найден MD-файл!"), "SharedMode=0", false}),
    [](const auto& info) { return std::string(info.param.name); });

// No links.tmp is written here, so no user counts as connected. The job then neither looks for the
// configuration nor creates a stop file, and starts the Configurator in shared mode, where the
// load fails.
TEST_F(OneCodeReceive, ConfigurationTestOnlyWhileUsersAreConnected)
{
    ASSERT_EQ(Sim({"set", Path("cb"), "Simulate/MdEntry=true"}), 0);
    PeerSends("cb", "0A");
    exchange_.RecMono = "y";
    const int id = Save(exchange_);
    Receive(id);
    EXPECT_FALSE(Wrote("Найден MD-файл!"));
    EXPECT_FALSE(Texts().join('\n').contains("стоп-файл"));
    ASSERT_EQ(ParameterFiles().size(), 1);
    EXPECT_TRUE(ParameterFiles().first().contains("SharedMode=1"));
    EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0) << "1C refuses a configuration in shared mode";
}

TEST_F(OneCodeReceive, AMergedRunAlsoWritesTheOutgoingData)
{
    const int id = Save(exchange_);
    Receive(id, true);
    ASSERT_EQ(ParameterFiles().size(), 1);
    const QStringList prm = ParameterFiles().first();
    // filter() keeps the order of the lines, so this also checks that ReadFrom stands before
    // WriteTo. Both name CB, the peer of the exchange.
    EXPECT_EQ(prm.filter(QRegularExpression("^(ReadFrom|WriteTo)=")), (QStringList{"ReadFrom=CB", "WriteTo=CB"}));
    // The data goes to the --write path that 0a was created with.
    EXPECT_TRUE(QFileInfo::exists(Path("0a/out/0A-CB.zip"))) << Texts().join('\n').toStdString();
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
}

namespace {

// The central infobase CB receives from 0A, 0B and 0C; 0B has sent nothing.
class SeveralCodesReceive : public RecSendTest {
protected:
    // 0B is known to CB as a peer but gets no infobase and no archive. The records from0A and
    // from0C tell the loaded peers apart in the store of CB.
    void SetUp() override
    {
        RecSendTest::SetUp();
        InitInfobase("cb", {"--code=CB", "--peer=0A,0B,0C"});
        for (const QString code : {"0A", "0C"}) {
            const QString folder = code.toLower();
            // The archive name is the code followed by "1.zip", for instance share/0A1.zip. The
            // job builds the same name from the code, so the two must agree.
            InitInfobase(folder, {"--code=" + code, "--peer=CB", "--write=" + Path("share/" + code + "1.zip"),
                                  "--read=" + Path(folder + "/in.zip"), "--record=from" + code + "=1"});
            PeerSends(folder, "CB");
        }
        exchange_ = NewExchange("cb", "0A, 0B, 0C");
        // With several codes this is a folder, ending in a slash, to which the job adds the name
        // of each peer's archive. RecDir is not set here, and the copies arrive in cb/PC.
        exchange_.RecLocalFilename = Path("share") + "/";
    }

    ExchangeSettings exchange_;
};

} // namespace

TEST_F(SeveralCodesReceive, CopiesEachPeersArchiveAndRecordsTheCodesFetched)
{
    const int id = Save(exchange_);
    const int other = Save(NewExchange("cb", "0A"));
    // Two records are planted before the run: 0B of this exchange, which has to vanish, and 0A of
    // another exchange on the same infobase, which has to stay. Together they show that the
    // clearing goes by exchange id.
    host_->lists.AddStatusItem(id, "0B");
    host_->lists.AddStatusItem(other, "0A");
    Receive(id);

    EXPECT_EQ(ErrorTexts(), QStringList{QStringLiteral("Ошибка! Файл \"%1\" не найден.").arg(Path("share/0B1.zip"))})
        << Texts().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("cb/PC/0A1.zip")));
    EXPECT_FALSE(QFileInfo::exists(Path("cb/PC/0B1.zip")));
    EXPECT_TRUE(QFileInfo::exists(Path("cb/PC/0C1.zip")));
    EXPECT_TRUE(host_->lists.HasStatusItem(id, "0A"));
    EXPECT_FALSE(host_->lists.HasStatusItem(id, "0B")) << "the records of the last receive are cleared at the start";
    EXPECT_TRUE(host_->lists.HasStatusItem(id, "0C"));
    EXPECT_TRUE(host_->lists.HasStatusItem(other, "0A"));

    ASSERT_EQ(ParameterFiles().size(), 1);
    // The Configurator is given the full list of codes, also the one whose archive was not found.
    EXPECT_TRUE(ParameterFiles().first().contains("ReadFrom=0A, 0B, 0C"));
    EXPECT_TRUE(Store("cb").contains("from0A=1")) << Store("cb").toStdString();
    EXPECT_TRUE(Store("cb").contains("from0C=1"));
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << "one peer sending nothing does not fail the exchange";
}

// With several codes, a peer whose archive was there but did not load fails
// the job, although the Configurator ends with 0: the history names it (a
// peer that sent nothing is not named), the
// stamps stay and the schedule entry's try stays counted, so the schedule
// tries again; the peers that loaded keep their data and their records.
TEST_F(SeveralCodesReceive, APeerThatDidNotLoadFailsTheJob)
{
    struct TCase {
        const char* name;
        const char* brokenCode; // its archive is no exchange file
        QString simulate;
        QString notLoaded;
    };
    int run = 0;
    for (const TCase& c : {TCase{"one archive broken", "0C", QString(), "\"0C\""},
                           TCase{"every load refused", nullptr, QStringLiteral("Simulate/UploadError=Нет связи"),
                                 "\"0A\", \"0C\""}}) {
        SCOPED_TRACE(c.name);
        host_->lines.Clear();
        QFile::remove(Path("cb/onec-sim.data"));
        for (const QString code : {"0A", "0C"})
            PeerSends(code.toLower(), "CB");
        if (c.brokenCode)
            WriteFile(Path("share/" + QString::fromUtf8(c.brokenCode) + "1.zip"), "no zip at all");
        // The Configurator ends with 0 all the same.
        ASSERT_EQ(Sim({"set", Path("cb"), "Simulate/ExitCode=0"}), 0);
        if (!c.simulate.isEmpty())
            ASSERT_EQ(Sim({"set", Path("cb"), c.simulate}), 0);
        ExchangeSettings e = exchange_;
        e.Name = QStringLiteral("Частично %1").arg(++run);
        const int id = Save(e);
        ScheduleEntry entry;
        entry.Base_id = id;
        entry.Day = 7;
        entry.try_count = 3;
        const int entryId = InsertScheduleEntry(host_->database, entry);
        Run(new TRecThread(*host_, id, entryId, false, false));

        EXPECT_EQ(ErrorTexts().last(), QStringLiteral("Ошибка! Не загружены данные ИБ %1.").arg(c.notLoaded))
            << Texts().join('\n').toStdString();
        EXPECT_EQ(Texts().last(), "Выход из процесса загрузки");
        EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
        EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 1) << "the try stays counted";
        EXPECT_TRUE(host_->lists.HasStatusItem(id, "0A"));
        EXPECT_TRUE(host_->lists.HasStatusItem(id, "0C"));
        EXPECT_EQ(Store("cb").contains("from0A=1"), c.brokenCode != nullptr) << Store("cb").toStdString();
        ASSERT_EQ(Sim({"set", Path("cb"), "Simulate/UploadError="}), 0);
    }
}

// The same run with every peer's archive loading: the try counter is cleared.
TEST_F(SeveralCodesReceive, EveryPeerLoadedClearsTheTryCounter)
{
    // 0B sends nothing here either, so a missing archive does not count as a peer that failed to
    // load.
    const int id = Save(exchange_);
    ScheduleEntry entry;
    entry.Base_id = id;
    entry.Day = 7;
    entry.try_count = 3;
    const int entryId = InsertScheduleEntry(host_->database, entry);
    Run(new TRecThread(*host_, id, entryId, false, false));
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << Texts().join('\n').toStdString();
    // The counterpart of the 1 that a failed run leaves behind.
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 0);
}

// The connection is dialled before the transport and hung up after it, also
// when the transport ends the job; a refused connection ends it at once.
TEST_F(OneCodeReceive, DialsBeforeTheTransportAndHangsUpAfterIt)
{
    struct TCase {
        int dialExit;
        bool sourceMissing;
        QStringList calls;
    };
    int run = 0;
    // The password comes on the standard input, after the "*" that asks for it.
    for (const TCase& c : {TCase{0, false, {"Провайдер user *", "stdin=secret", "Отбой /d"}},
                           TCase{0, true, {"Провайдер user *", "stdin=secret", "Отбой /d"}},
                           TCase{691, false, {"Провайдер user *", "stdin=secret"}}}) {
        SCOPED_TRACE(run);
        host_->lines.Clear();
        const QString calls = Path(QStringLiteral("dial%1.txt").arg(++run));
        const QString script = Path(QStringLiteral("dial%1.sh").arg(run));
        WriteFile(script, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n[ \"$2\" = /d ] && exit 0\n"
                                         "IFS= read -r p\necho \"stdin=$p\" >> '%1'\nexit %2\n")
                              .arg(calls)
                              .arg(c.dialExit)
                              .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        host_->settings.SetDialCommand(script);
        ExchangeSettings e = exchange_;
        e.Name = QStringLiteral("Связь %1").arg(run);
        e.AutoConn = true;
        e.AutoConnName = QStringLiteral("Провайдер");
        e.ConnLogin = "user";
        e.ConnPsw = "secret";
        e.AutoDisConn = true;
        e.AutoDisConnName = QStringLiteral("Отбой");
        if (c.sourceMissing)
            e.RecLocalFilename = Path("share/none.zip");
        const int id = Save(e);
        Receive(id);
        EXPECT_EQ(QString::fromUtf8(ReadFile(calls)).split('\n', Qt::SkipEmptyParts), c.calls);
        EXPECT_EQ(Wrote("Ошибка! Не получается дозвониться."), c.dialExit == 691);
        EXPECT_EQ(Texts().join('\n').contains("Копируем файл"), c.dialExit != 691);
        EXPECT_EQ(Stamp(id, "LastDoRead").Days() > 0.0, c.dialExit == 0 && !c.sourceMissing)
            << Texts().join('\n').toStdString();
        EXPECT_FALSE(Texts().join('\n').contains("secret")) << "the dial-up password stays out of the history";
    }
}

// An archive that is no zip at all: the logs step has no guard and ends the
// job before 1C sees the file; the injected-files step writes the failure
// and lets 1C have its say.
TEST_F(OneCodeReceive, OnlyTheInjectedFilesStepGoesOnAfterAFailure)
{
    WriteFile(Path("share/CB-0A.zip"), "this is no zip archive");
    struct TCase {
        bool logs;
        bool configuratorRuns;
    };
    int run = 0;
    for (const TCase& c : {TCase{true, false}, TCase{false, true}}) {
        SCOPED_TRACE(c.logs);
        host_->lines.Clear();
        QFile::remove(Path("0a/onec-sim.journal"));
        ExchangeSettings e = exchange_;
        e.Name = QStringLiteral("Мусор %1").arg(++run);
        e.RecExtrLog = c.logs ? "y" : "n";
        e.InjRec = c.logs ? "n" : "y";
        e.InjRecPath = Path("received") + "/";
        const int id = Save(e);
        Receive(id);
        ASSERT_FALSE(ErrorTexts().isEmpty());
        EXPECT_TRUE(ErrorTexts().first().contains(Fetched())) << ErrorTexts().join('\n').toStdString();
        EXPECT_EQ(Journal("0a").size(), c.configuratorRuns ? 1 : 0) << Texts().join('\n').toStdString();
        EXPECT_EQ(Texts().last(), "Выход из процесса загрузки");
        EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
    }
}

// The program's extras of each peer come out of its own archive; a peer that
// sent nothing has nothing to extract, and no empty archive is left for it.
TEST_F(SeveralCodesReceive, ExtrasComeOutOfEachPeersArchive)
{
    for (const QString code : {"0A", "0C"}) {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("share/" + code + "1.zip"), TZipArchive::TMode::Change,
                             ZipPasswordBytes(ZipPassword, "CP1251")));
        // The entry name holds the code, so each extracted file shows which archive it came from.
        // The part after "Inj\" is kept below InjRecPath, giving received/forms/0A.txt.
        ASSERT_TRUE(zip.AddFromMemory("Inj\\forms\\" + code + ".txt", code.toUtf8()));
        ASSERT_TRUE(zip.AddFromMemory("quorvandellogs\\2026-05-04.txt", "log of " + code.toUtf8()));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    exchange_.RecExtrLog = "y";
    exchange_.InjRec = "y";
    exchange_.InjSend = "y";
    exchange_.InjRecPath = Path("received") + "/";
    const int id = Save(exchange_);
    Receive(id);

    // The single error is the missing archive of 0B; neither extraction may add another.
    EXPECT_EQ(ErrorTexts().size(), 1) << Texts().join('\n').toStdString();
    EXPECT_EQ(ReadFile(Path("received/forms/0A.txt")), "0A");
    EXPECT_EQ(ReadFile(Path("received/forms/0C.txt")), "0C");
    // Both peers packed a log of the same name. The folder named after the archive keeps them
    // apart, so neither overwrites the other.
    EXPECT_EQ(ReadFile(Path("Logs/0A1.zip/2026-05-04.txt")), "log of 0A");
    EXPECT_EQ(ReadFile(Path("Logs/0C1.zip/2026-05-04.txt")), "log of 0C");
    EXPECT_FALSE(QFileInfo::exists(Path("cb/PC/0B1.zip")));
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
}

namespace {

// Grows the archive to exactly `size` bytes with an entry of noise that does
// not compress, so its length follows the noise's.
bool PadArchiveTo(const QString& path, qint64 size)
{
    const QByteArray original = ReadFile(path);
    // The first guess leaves out what the entry adds beyond its data, and each attempt corrects it
    // by the remaining difference. With 1000 bytes to start from and 1048576 wanted, the guess is
    // 1047576; if the entry costs 400 bytes more, the file has 1048976 and the next try uses
    // 1047176. A target not above the present size gives no positive amount and ends in false.
    qint64 noise = size - original.size();
    for (int attempt = 0; attempt < 20 && noise > 0; ++attempt) {
        // Each attempt starts from the original bytes, or the noise entries of earlier attempts
        // would add up.
        WriteFile(path, original);
        // A fixed seed gives the same bytes in each attempt, so the size changes with the length
        // alone and the correction can settle.
        QRandomGenerator random(7);
        QByteArray data(noise, '\0');
        for (char& byte : data)
            byte = char(random.bounded(256));
        TZipArchive zip;
        if (!zip.Open(path, TZipArchive::TMode::Change, ZipPasswordBytes(ZipPassword, "CP1251"))
            || !zip.AddFromMemory("noise.bin", data) || !zip.Close())
            return false;
        const qint64 now = QFileInfo(path).size();
        if (now == size)
            return true;
        noise += size - now;
    }
    return false;
}

} // namespace

// RecArcSize counts whole kilobytes: 1024 KB is not more than 1024.
TEST_F(OneCodeReceive, SizeTestCountsWholeKilobytes)
{
    WriteFile(Path("0a/SYSLOG/links.tmp"), "user\r\n");
    int run = 0;
    for (const auto& [size, big] : {std::pair{qint64(1048576), false}, std::pair{qint64(1049600), true}}) {
        SCOPED_TRACE(size);
        host_->lines.Clear();
        PeerSends("cb", "0A");
        ASSERT_TRUE(PadArchiveTo(Path("share/CB-0A.zip"), size));
        exchange_.Name = QStringLiteral("Размер %1").arg(++run);
        exchange_.RecMonoOnSize = "y";
        exchange_.RecArcSize = 1024;
        exchange_.RecHardFreeUsers = "n";
        exchange_.RecAutoClosePause = 0;
        const int id = Save(exchange_);
        Receive(id);
        EXPECT_EQ(QFileInfo(Fetched()).size(), size);
        EXPECT_EQ(Wrote("Размер файла больше допустимого для выполнения обновления в разделенном режиме!"), big)
            << Texts().join('\n').toStdString();
        EXPECT_EQ(Texts().join('\n').contains("Создаем стоп-файл"), big);
        EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop")));
    }
}

// An injection folder left empty, or the root, would let a peer's entries
// land anywhere: the extraction is refused with one red line, while the
// peer's list of received files is still read and the data still loaded.
TEST_F(OneCodeReceive, AnEmptyOrRootInjectionFolderIsRefused)
{
    const QString escape = QStringLiteral("quorvandel-test-%1").arg(QCoreApplication::applicationPid());
    const QString landed = QStringLiteral("/tmp/%1/pwned.txt").arg(escape);
    int run = 0;
    for (const QString& folder : {QString(), QStringLiteral("/"), QStringLiteral("/tmp/../")}) {
        SCOPED_TRACE(folder.toStdString());
        host_->lines.Clear();
        PeerSends("cb", "0A");
        {
            TZipArchive zip;
            ASSERT_TRUE(zip.Open(Path("share/CB-0A.zip"), TZipArchive::TMode::Change,
                                 ZipPasswordBytes(ZipPassword, "CP1251")));
            ASSERT_TRUE(zip.AddFromMemory("Inj\\tmp\\" + escape + "\\pwned.txt", "pwned"));
            ASSERT_TRUE(zip.AddFromMemory("InjFileList.txt", "a.txt;04.05.2026 09:00:00;5"));
            ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
        }
        ExchangeSettings e = exchange_;
        e.Name = QStringLiteral("Корень %1").arg(++run);
        e.InjRec = "y";
        e.InjSend = "y";
        e.InjRecPath = folder;
        const int id = Save(e);
        Receive(id);

        const QString refusal = folder.isEmpty()
                                    ? QStringLiteral("Ошибка! Не задана папка для полученных файлов, файлы не извлечены")
                                    : QStringLiteral("Ошибка! Не задана папка для полученных файлов (корень \"%1\" не "
                                                     "допускается), файлы не извлечены")
                                          .arg(folder);
        EXPECT_EQ(ErrorTexts(), QStringList{refusal}) << Texts().join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(landed));
        EXPECT_FALSE(Texts().join('\n').contains("Извлекается файл"));
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Fetched(), TZipArchive::TMode::Read, ZipPasswordBytes(ZipPassword, "CP1251")));
        EXPECT_FALSE(zip.Find("InjFileList.txt")) << "the peer's list is still read (and taken out)";
        EXPECT_TRUE(Store("0a").contains(QStringLiteral("item=Стол")));
        EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
    }
}

// A process that holds the infobase and cannot be ended: the lock file and
// the users marker stay, the history names the process, and the receive
// fails as a failed freeing before the Configurator could load in exclusive
// mode beside it.
TEST_F(OneCodeReceive, AHolderThatSurvivesTheForcedFreeingEndsTheJob)
{
    // An archive with a configuration and a connected user together make the job ask for exclusive
    // mode, which is what starts the freeing.
    ASSERT_EQ(Sim({"set", Path("cb"), "Simulate/MdEntry=true"}), 0);
    PeerSends("cb", "0A");
    const QString lock = Path("0a/1Cv7.LCK");
    WriteFile(Path("0a/SYSLOG/links.tmp"), "user\r\n");
    // The lock file has to exist before the holder is started on it.
    WriteFile(lock, "");
    TUnendableHolder holder;
    REQUIRE_UNENDABLE_HOLDER(holder, {lock});
    exchange_.RecMono = "y";
    exchange_.RecHardFreeUsers = "y";
    exchange_.RecAutoClosePause = 0;
    const int id = Save(exchange_);
    {
        // The object lives only for this block, so just the job runs under it and the rest of the
        // test does not.
        const TWithoutKillRight unprivileged;
        Receive(id);
    }

    // The path is compared in its canonical form, with links resolved. Qt gives an empty string
    // for a file that does not exist, so the comparison also needs the lock file to be still
    // there.
    EXPECT_EQ(ErrorTexts(),
              (QStringList{QStringLiteral("Ошибка! Процесс %1 (python3) не завершен и держит файлы ИБ: %2")
                               .arg(holder.Pid())
                               .arg(QFileInfo(lock).canonicalFilePath()),
                           "Ошибка! ИБ не освобождена: файлы \"1Cv7.LCK\" и \"SYSLOG/links.tmp\" оставлены."}))
        << Texts().join('\n').toStdString();
    EXPECT_TRUE(Journal("0a").isEmpty()) << "the Configurator must not run";
    EXPECT_TRUE(QFileInfo::exists(lock));
    EXPECT_TRUE(QFileInfo::exists(Path("0a/SYSLOG/links.tmp")));
    // The stop file is taken away even though the freeing failed; left behind, it would outlast
    // the job.
    EXPECT_TRUE(Wrote(QStringLiteral("Удаляем стоп-файл \"%1\"").arg(Path("0a/QuorvandelStop"))));
    EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop")));
    EXPECT_EQ(Texts().last(), "Выход из процесса загрузки");
    EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
}

// A run cut off after the copy (RecDelFile deleted the source) left the only
// copy in RecDir: the next run takes it, as the FTP receive takes the file
// on disk, under the same age test.
TEST_F(OneCodeReceive, TheCopyLeftByARunCutOffIsLoaded)
{
    ASSERT_TRUE(QDir().mkpath(Path("0a/in")));
    ASSERT_TRUE(QFile::rename(Path("share/CB-0A.zip"), Fetched()));
    const TMoment archiveDate = TMoment::FromDateTime(ReadFirstEntryDate(Fetched()));
    struct TCase {
        const char* name;
        const char* ageTest;
        TMoment lastLoaded;
        bool loads;
    };
    int run = 0;
    for (const TCase& c : {TCase{"no age test", "n", TMoment(), true}, TCase{"not loaded yet", "y", TMoment(), true},
                           TCase{"already loaded", "y", archiveDate, false}}) {
        SCOPED_TRACE(c.name);
        host_->lines.Clear();
        QFile::remove(Path("0a/onec-sim.data"));
        ExchangeSettings e = exchange_;
        e.Name = QStringLiteral("Обрыв %1").arg(++run);
        e.RecDelFile = true;
        e.RecDelLocFileAfter = false;
        e.RecCheckOldFile = c.ageTest;
        const int id = Save(e);
        WriteExchangeStamp(host_->database, id, "LastRecDate", c.lastLoaded);
        Receive(id);

        EXPECT_TRUE(Wrote(QStringLiteral("Файл \"%1\" не найден. Проверим, есть ли файл на диске...")
                              .arg(Path("share/CB-0A.zip"))))
            << Texts().join('\n').toStdString();
        EXPECT_FALSE(Texts().join('\n').contains("Копируем файл"));
        EXPECT_TRUE(QFileInfo::exists(Fetched()));
        if (c.loads) {
            EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
            EXPECT_TRUE(Store("0a").contains(QStringLiteral("item=Стол")));
            EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
        } else {
            EXPECT_EQ(ErrorTexts(), QStringList{QStringLiteral("Ошибка! Файл \"%1\" устарел!").arg(Fetched())});
            EXPECT_FALSE(Store("0a").contains(QStringLiteral("item=Стол")));
        }
    }
}
