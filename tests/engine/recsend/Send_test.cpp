/*
 * Runs the send job against a simulated 1C and judges it by what it leaves behind. A fixture
 * prepares infobases and an exchange, the test saves the exchange, and the job is started with the
 * saved id, so changes to the exchange have to come before Save. Data goes from the infobase's
 * outgoing archive, through optional extras, to a delivery path. Tests then read the log lines,
 * the parameter file given to 1C, the delivered files and the LastDoWrite stamp, which is above 0
 * after success and stays 0 after a failed job. One fixture delivers to a single named file, the
 * other sends several codes into a folder.
 */
#include "OneCSim.h"
#include "RecSendFixture.h"
#include "ZipToolCheck.h"

#include "core/engine/jobs/RunLists.h"
#include "core/engine/jobs/SendThread.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/ScheduleEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

using namespace testsupport;

namespace {

// An archive that does not open gives the same empty list as one without entries. A check that a
// name is absent would then pass for the wrong reason, so pair it with a check for a name that
// must be there.
QStringList EntryNames(const QString& archive)
{
    TZipArchive zip;
    if (!zip.Open(archive, TZipArchive::TMode::Read, ZipPasswordBytes(ZipPassword, "CP1251")))
        return {};
    QStringList names;
    for (const TZipEntry& entry : zip.Entries())
        names << entry.name;
    return names;
}

// The peripheral infobase 0A sends to the central CB through the folder "share".
class OneCodeSend : public RecSendTest {
protected:
    void SetUp() override
    {
        RecSendTest::SetUp();
        InitInfobase("0a", {"--code=0A", "--peer=CB", "--read=" + Path("0a/in/CB-0A.zip"),
                            "--write=" + Path("0a/out/0A-CB.zip"), QStringLiteral("--record=товар=Стул")});
        // The read path of CB is the file the job delivers to, so a delivered archive can be
        // loaded without another copy.
        InitInfobase("cb", {"--code=CB", "--peer=0A", "--read=" + Path("share/0A-CB.zip"),
                            "--write=" + Path("cb/out/CB-0A.zip")});
        exchange_ = NewExchange("0a", "CB");
        // Has to equal the --write path of 0a above, because the job looks for the outgoing
        // archive here and copies it to SendLocalFilename.
        exchange_.SendFile = Path("0a/out/0A-CB.zip");
        exchange_.SendLocalFilename = Path("share/0A-CB.zip");
    }

    // A template that is not saved yet: each test adjusts it and gets an id from Save.
    ExchangeSettings exchange_;
};

} // namespace

// What 0A sends, CB loads; the program's own entries travel with the data,
// encrypted like it, and both zip tools accept the archive.
TEST_F(OneCodeSend, WritesExtendsAndDeliversTheArchive)
{
    host_->settings.SetSaveLog(true);
    // Planted before the run to stand for a leftover; the job has to log its removal and delete
    // it.
    WriteFile(Path("0a/QuorvandelStop"), "");
    WriteFile(Path("inject/forms/a.txt"), "форма");
    exchange_.SendAttachLog = "y";
    exchange_.InjSend = "y";
    exchange_.InjSendPath = Path("inject") + "/";
    exchange_.InjSendMask = "*.*";
    // Asks for the list of received files, which is checked below as the entry InjFileList.txt.
    exchange_.InjRec = "y";
    const int id = Save(exchange_);
    Send(id);

    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_EQ(Texts().first(), "Вход в процесс выгрузки");
    EXPECT_EQ(Texts().last(), "Выход из процесса выгрузки");
    EXPECT_TRUE(Wrote(QStringLiteral("Удаляем стоп-файл \"%1\"").arg(Path("0a/QuorvandelStop"))));
    EXPECT_FALSE(QFileInfo::exists(Path("0a/QuorvandelStop"))) << "a stop file left by a cut-off run is removed";
    // The size and its unit may vary, so they are matched by pattern. The paths are escaped
    // because their dots would otherwise match any character.
    EXPECT_TRUE(Texts().contains(QRegularExpression(
        QStringLiteral("^Копируем файл из \"%1\" \\[\\d+ (Байт|КБайт)\\] в \"%2\"...$")
            .arg(QRegularExpression::escape(exchange_.SendFile), QRegularExpression::escape(exchange_.SendLocalFilename)))))
        << Texts().join('\n').toStdString();
    EXPECT_TRUE(Wrote("Файл скопирован."));
    // One parameter file means one 1C run. This is an ASSERT because first() on an empty list is
    // not allowed.
    ASSERT_EQ(ParameterFiles().size(), 1);
    EXPECT_TRUE(ParameterFiles().first().contains("WriteTo=CB"));
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0);

    const QString sent = Path("share/0A-CB.zip");
    const QStringList names = EntryNames(sent);
    EXPECT_TRUE(names.contains("1Cv77Dld.dat")) << names.join(' ').toStdString();
    // The name is "Inj\" plus the path below InjSendPath, with backslashes: inject/forms/a.txt
    // becomes Inj\forms\a.txt.
    EXPECT_TRUE(names.contains("Inj\\forms\\a.txt")) << names.join(' ').toStdString();
    EXPECT_TRUE(names.contains("InjFileList.txt"));
    EXPECT_FALSE(names.filter(QRegularExpression("^quorvandellogs\\\\.+\\.txt$")).isEmpty()) << names.join(' ').toStdString();

    REQUIRE_TOOL("unzip");
    EXPECT_EQ(TestArchiveWithTool("unzip", sent, ZipPassword), 0);
    REQUIRE_TOOL("7z");
    EXPECT_EQ(TestArchiveWithTool("7z", sent, ZipPassword), 0);
}

TEST_F(OneCodeSend, ThePeerLoadsWhatWasSent)
{
    const int id = Save(exchange_);
    Send(id);
    // Stops here if nothing was delivered, since the peer's run would then fail for a reason of no
    // interest.
    ASSERT_GT(Stamp(id, "LastDoWrite").Days(), 0.0) << Texts().join('\n').toStdString();
    const QString text = QStringLiteral("[General]\r\nAutoExchange=1\r\nOutput=%1\r\nQuit=1\r\n"
                                        "[AutoExchange]\r\nSharedMode=1\r\nReadFrom=0A\r\n")
                             .arg(Path("cb.log"));
    WriteFile(Path("cb.prm"), text.toUtf8());
    ASSERT_EQ(Sim(BatchArguments(Path("cb"), {}, {}, Path("cb.prm"))), 0) << lastOutput_.toStdString();
    // Only 0a was given this record in SetUp, so finding it in cb's store proves that it travelled
    // in the archive.
    EXPECT_TRUE(Store("cb").contains(QStringLiteral("товар=Стул"))) << Store("cb").toStdString();
}

TEST_F(OneCodeSend, FailuresBeforeDeliveryEndTheJob)
{
    struct TCase {
        QStringList simulate;
        bool programMissing;
        QString error;
    };
    int run = 0;
    for (const TCase& c :
         {TCase{{"Simulate/ExitCode=2"}, false, "Ошибка! 1С завершила работу с ошибкой."},
          // 1C ends with 0 but its log tells of the failure.
          TCase{{QStringLiteral("Simulate/DownloadError=Нет места"), "Simulate/ExitCode=0"}, false,
                "Ошибка! Найдено соообщение об ошибке в логе 1С."},
          TCase{{}, true, "Ошибка! 1С не найдено!"}}) {
        SCOPED_TRACE(c.error.toStdString());
        // The host serves all the cases, and an error line left from an earlier one could satisfy
        // the contains check below.
        host_->lines.Clear();
        // Simulator settings outlive a case, so both keys are blanked first and the case's own
        // values follow. The first case passes "Simulate/ExitCode=" and then
        // "Simulate/ExitCode=2", and the later one has to win.
        ASSERT_EQ(Sim(QStringList{"set", Path("0a"), "Simulate/DownloadError=", "Simulate/ExitCode="} + c.simulate), 0);
        // Set in every case, as the missing path would otherwise carry over to a case added after
        // it.
        host_->settings.SetPathTo1C(c.programMissing ? Path("nowhere/1cv7") : BuiltProgram("onec-sim"));
        exchange_.Name = QStringLiteral("Сбой %1").arg(++run);
        const int id = Save(exchange_);
        Send(id);
        EXPECT_TRUE(ErrorTexts().contains(c.error)) << Texts().join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("share/0A-CB.zip")));
        EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
    }
}

TEST_F(OneCodeSend, AFailedCopyEndsTheJob)
{
    // A folder takes the place of the target file, so the copy cannot succeed.
    ASSERT_TRUE(QDir().mkpath(Path("share/0A-CB.zip")));
    const int id = Save(exchange_);
    Send(id);
    EXPECT_EQ(ErrorTexts(), (QStringList{"Ошибка при копировании файла!", "Ошибка! Невозможно скопировать файл."}))
        << Texts().join('\n').toStdString();
    EXPECT_FALSE(Wrote("Файл скопирован."));
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
}

// The receive of a merged run has written the data already.
TEST_F(OneCodeSend, AMergedRunDeliversWithoutAConfiguratorRunOfItsOwn)
{
    // Sets cb up again so that it writes straight to the path the receive fetches from.
    InitInfobase("cb", {"--code=CB", "--peer=0A", "--write=" + Path("share/CB-0A.zip")});
    PeerSends("cb", "0A");
    exchange_.RecLocalFilename = Path("share/CB-0A.zip");
    exchange_.RecDir = Path("0a/in");
    const int id = Save(exchange_);
    // The receive has to run first: its Configurator run also writes the outgoing archive that the
    // merged send expects to find.
    Receive(id, true);
    Send(id, false, true);
    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_EQ(Journal("0a").size(), 1) << "one Configurator run for both directions";
    EXPECT_TRUE(QFileInfo::exists(Path("share/0A-CB.zip")));
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0);
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0);
}

TEST_F(OneCodeSend, AMergedRunWithoutTheOutgoingFileFails)
{
    const int id = Save(exchange_);
    // The same merged send without a receive before it, so SendFile does not exist. The empty
    // journal below shows that the job does not fall back on a run of its own.
    Send(id, false, true);
    EXPECT_EQ(ErrorTexts(), QStringList{QStringLiteral("Ошибка! Файл выгрузки \"%1\" не создан").arg(exchange_.SendFile)});
    EXPECT_TRUE(Journal("0a").isEmpty());
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
}

namespace {

// The central infobase CB sends to 0A, 0B and 0C into the folder "out".
class SeveralCodesSend : public RecSendTest {
protected:
    void SetUp() override
    {
        RecSendTest::SetUp();
        InitInfobase("cb", {"--code=CB", "--peer=0A,0B,0C", "--record=price=100"});
        exchange_ = NewExchange("cb", "0A,0B,0C");
        // The trailing "/" names a folder, and each archive keeps its own file name there:
        // cb/CP/0A0.zip arrives as out/0A0.zip.
        exchange_.SendLocalFilename = Path("out") + "/";
    }

    // Sorted by name for comparison with a fixed list. Folders are left out, and a missing "out"
    // gives an empty list.
    QStringList Delivered() const { return QDir(Path("out")).entryList(QDir::Files, QDir::Name); }

    ExchangeSettings exchange_;
};

} // namespace

TEST_F(SeveralCodesSend, ServesOnlyTheCodesTheReceiveFetched)
{
    const int id = Save(exchange_);
    const int other = Save(NewExchange("cb", "0B"));
    // Lower case on purpose: the record must still match the exchange's code 0A, and WriteTo must
    // carry the exchange's spelling.
    host_->lists.AddStatusItem(id, "0a");
    host_->lists.AddStatusItem(id, "0C");
    // Belongs to another exchange, so it must neither add 0B to this send nor be cleared by its
    // success.
    host_->lists.AddStatusItem(other, "0B");
    Send(id, true);

    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    ASSERT_EQ(ParameterFiles().size(), 1);
    EXPECT_TRUE(ParameterFiles().first().contains("WriteTo=0A,0C"));
    EXPECT_EQ(Delivered(), (QStringList{"0A0.zip", "0C0.zip"}));
    EXPECT_FALSE(QFileInfo::exists(Path("cb/CP/0B0.zip")));
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0);
    EXPECT_FALSE(host_->lists.HasStatusItem(id, "0A")) << "success clears the exchange's records";
    EXPECT_FALSE(host_->lists.HasStatusItem(id, "0C"));
    EXPECT_TRUE(host_->lists.HasStatusItem(other, "0B"));

    REQUIRE_TOOL("unzip");
    for (const QString& name : Delivered())
        EXPECT_EQ(TestArchiveWithTool("unzip", Path("out/" + name), ZipPassword), 0) << name.toStdString();
}

TEST_F(SeveralCodesSend, WithoutOnlyReceivedEveryCodeIsServed)
{
    const int id = Save(exchange_);
    // One record is present although the send is not limited to received codes; it must not narrow
    // the list to 0A.
    host_->lists.AddStatusItem(id, "0A");
    Send(id);
    ASSERT_EQ(ParameterFiles().size(), 1);
    EXPECT_TRUE(ParameterFiles().first().contains("WriteTo=0A,0B,0C"));
    EXPECT_EQ(Delivered(), (QStringList{"0A0.zip", "0B0.zip", "0C0.zip"})) << Texts().join('\n').toStdString();
}

// Nothing received: nothing to write, test or deliver; 1C's verdict decides.
TEST_F(SeveralCodesSend, OnlyReceivedWithNothingReceived)
{
    const int id = Save(exchange_);
    Send(id, true);
    ASSERT_EQ(ParameterFiles().size(), 1);
    EXPECT_TRUE(ParameterFiles().first().contains("WriteTo="));
    EXPECT_TRUE(Delivered().isEmpty());
    EXPECT_FALSE(Texts().join('\n').contains("Копируем файл"));
}

// The other peers still get their archives, but the job fails, naming the
// peer left without, and its try stays counted so that the schedule tries
// again.
TEST_F(SeveralCodesSend, AFailedCopySkipsOnlyItsCodeAndFailsTheJob)
{
    // Blocks the middle code, so that the delivery of 0C proves the job goes on after the failure.
    ASSERT_TRUE(QDir().mkpath(Path("out/0B0.zip")));
    const int id = Save(exchange_);
    ScheduleEntry entry;
    entry.Base_id = id;
    entry.Day = 7;
    entry.Type = 1;
    entry.try_count = 3;
    const int entryId = InsertScheduleEntry(host_->database, entry);
    // Started directly rather than through Send, to tie the job to the schedule entry whose used
    // tries are read below.
    Run(new TSendThread(*host_, id, entryId, false, false, false));
    EXPECT_EQ(ErrorTexts(), (QStringList{"Ошибка при копировании файла!", "Ошибка! Невозможно скопировать файл.",
                                         "Ошибка! Не доставлены данные для ИБ \"0B\"."}))
        << Texts().join('\n').toStdString();
    EXPECT_EQ(Texts().filter("Файл скопирован.").size(), 2);
    EXPECT_TRUE(QFileInfo(Path("out/0A0.zip")).isFile());
    EXPECT_TRUE(QFileInfo(Path("out/0C0.zip")).isFile());
    // Two of three archives arrived, yet the stamp stays unset because it speaks for the whole
    // exchange.
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 1);
}

TEST_F(SeveralCodesSend, AMissingOutgoingFileEndsTheJob)
{
    // Makes the simulator write the archive for 0B elsewhere, so 1C ends without an error but the
    // file is missing from the path the job checks.
    ASSERT_EQ(Sim({"set", Path("cb"), "Peer_0B/WriteFile=" + Path("elsewhere/0B0.zip")}), 0);
    const int id = Save(exchange_);
    Send(id);
    EXPECT_EQ(ErrorTexts(),
              QStringList{QStringLiteral("Ошибка! Файл выгрузки \"%1\" не создан").arg(Path("cb/CP/0B0.zip"))})
        << Texts().join('\n').toStdString();
    EXPECT_TRUE(Delivered().isEmpty()) << "nothing goes out before every file is there";
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
}

// The extras have no guard: an archive they cannot open is not delivered.
TEST_F(OneCodeSend, AnArchiveTheExtrasCannotOpenIsNotDelivered)
{
    host_->settings.SetSaveLog(true);
    WriteFile(exchange_.SendFile, "this is no zip archive");
    exchange_.SendAttachLog = "y";
    const int id = Save(exchange_);
    // Run as merged, so no 1C run replaces the broken file with a real archive before the extras
    // open it.
    Send(id, false, true);
    ASSERT_EQ(ErrorTexts().size(), 1) << Texts().join('\n').toStdString();
    EXPECT_TRUE(ErrorTexts().first().contains(exchange_.SendFile)) << ErrorTexts().first().toStdString();
    EXPECT_FALSE(QFileInfo::exists(exchange_.SendLocalFilename));
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
}

// An injection folder left empty, or the root, would walk the whole system
// into the archive: the injection is refused with one red line, and the list
// of received files and the delivery still go.
TEST_F(OneCodeSend, AnEmptyOrRootInjectionFolderIsRefused)
{
    int run = 0;
    // Typed, and as stored with its one trailing "/".
    for (const auto& [folder, stored] : {std::pair{QString(), QString()}, std::pair{QString("/"), QString("/")},
                                         std::pair{QString("/etc/.."), QString("/etc/../")}}) {
        SCOPED_TRACE(folder.toStdString());
        host_->lines.Clear();
        ExchangeSettings e = exchange_;
        e.Name = QStringLiteral("Корень %1").arg(++run);
        e.InjSend = "y";
        e.InjSendPath = folder;
        e.InjSendMask = "*.*";
        e.InjRec = "y";
        const int id = Save(e);
        Send(id);

        // An empty folder has its own text. The other refusal quotes the path as stored, so
        // "/etc/.." is reported as "/etc/../".
        const QString refusal = folder.isEmpty()
                                    ? QStringLiteral("Ошибка! Не задана папка с файлами для отправки, файлы не добавлены")
                                    : QStringLiteral("Ошибка! Не задана папка с файлами для отправки (корень \"%1\" не "
                                                     "допускается), файлы не добавлены")
                                          .arg(stored);
        EXPECT_EQ(ErrorTexts(), QStringList{refusal}) << Texts().join('\n').toStdString();
        const QStringList names = EntryNames(Path("share/0A-CB.zip"));
        EXPECT_TRUE(names.contains("InjFileList.txt")) << names.join(' ').toStdString();
        // The pattern needs a backslash after "Inj", so InjFileList.txt does not count as an
        // injected file.
        EXPECT_TRUE(names.filter(QRegularExpression("^Inj\\\\")).isEmpty()) << names.join(' ').toStdString();
        EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0);
    }
}
