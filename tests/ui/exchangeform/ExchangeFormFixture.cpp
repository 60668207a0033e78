#include "ExchangeFormFixture.h"

#include "core/storage/ProgramSettings.h"
#include "platform/CodePage.h"
#include "ui/common/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

using namespace testsupport;

void ExchangeFormTest::SetUp()
{
    SandboxTest::SetUp();
    QDir().mkpath(Path("home"));
    home_.emplace(Path("home"));
    // The dial-up list comes from NetworkManager; this one knows two entries.
    WriteFile(Path("bin/nmcli"), "#!/bin/sh\nprintf 'Провайдер 1\\nДом\\\\:Работа\\n'\n");
    QFile::setPermissions(Path("bin/nmcli"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    savedPath_ = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(Path("bin")) + ':' + savedPath_);
    core_ = std::make_unique<TAppCore>();
    session_ = std::make_unique<TLocalSession>(*core_);
    core_->SetErrorReporter([this](const QString& text) { errors_ << text; });
    core_->Settings().SetAutoOff(true);
    core_->Create();
    ASSERT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    Dialogs::ArmTestHooks(true);
    Dialogs::TakeShownTexts();
}

void ExchangeFormTest::TearDown()
{
    Dialogs::ArmTestHooks(false);
    session_.reset();
    core_.reset();
    home_.reset();
    qputenv("PATH", savedPath_);
}

bool ExchangeFormTest::RunNew(const TDrive& drive)
{
    return Run([](TExchangeForm& form) { return form.NewExchange(); }, drive);
}

bool ExchangeFormTest::RunEdit(int id, const TDrive& drive)
{
    return Run([id](TExchangeForm& form) { return form.EditExchange(id); }, drive);
}

bool ExchangeFormTest::Run(const std::function<bool(TExchangeForm&)>& open, const TDrive& drive)
{
    TExchangeForm form(*session_);
    QTimer::singleShot(0, &form, [&form, drive] {
        if (WaitIdle(form))
            drive(form);
        // A failed expectation must not leave the test in a modal loop.
        if (form.isVisible())
            form.done(QDialog::Rejected);
    });
    return open(form);
}

// Call this before the step that opens the window: that step blocks in a nested event loop, and
// the zero timer fires inside it.
void InNextModal(std::function<void(QWidget&)> act)
{
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A failed assertion only leaves this lambda, so act is not run when no dialog is modal at
        // that moment.
        ASSERT_NE(dialog, nullptr);
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        act(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the window stayed open";
            dialog->reject();
        }
    });
}

// Gives up after 20 seconds. A timeout is recorded as a failure and also returned as false, so the
// caller can stop before it reads half-finished results.
bool WaitIdle(TExchangeForm& form)
{
    QElapsedTimer timer;
    timer.start();
    while (form.Working() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(form.Working());
    return !form.Working();
}

namespace {

// The quotes make leading and trailing spaces visible in a failure message.
QString Shown(const QString& v) { return '"' + v + '"'; }
// Without this overload a bool would be promoted to int and print as 1 or 0.
QString Shown(bool v) { return v ? "true" : "false"; }
QString Shown(int v) { return QString::number(v); }
// Seventeen significant digits tell any two different doubles apart, so two unequal moments do not
// print alike.
QString Shown(const TMoment& v) { return QString::number(v.Days(), 'g', 17); }

} // namespace

// A field takes part only if it is listed here, so a new column needs its own FIELD line or
// EXPECT_SAME_RECORD will not notice it. Names "a" and "b" give the entry: Name: "a" / "b".
QStringList Differences(const ExchangeSettings& a, const ExchangeSettings& b)
{
    QStringList differences;
// Both values go into a single arg call, which replaces the two markers at once; with chained
// calls a value containing "%2" would be taken for a marker.
#define FIELD(name)                                                                               \
    if (!(a.name == b.name))                                                                      \
        differences << QStringLiteral(#name ": %1 / %2").arg(Shown(a.name), Shown(b.name));
    FIELD(ID)
    FIELD(Name)
    FIELD(AutoConn)
    FIELD(AutoConnName)
    FIELD(ConnLogin)
    FIELD(ConnPsw)
    FIELD(AutoDisConn)
    FIELD(AutoDisConnName)
    FIELD(OneSPath)
    FIELD(OneSLogin)
    FIELD(OneSPsw)
    FIELD(SendMailFTP)
    FIELD(SendHeader)
    FIELD(SendEmail)
    FIELD(SendSMTP)
    FIELD(SendPort)
    FIELD(SendAuth)
    FIELD(SendLogin)
    FIELD(SendPsw)
    FIELD(SendFile)
    FIELD(SendFTPHost)
    FIELD(SendFTPLogin)
    FIELD(SendFTPPsw)
    FIELD(SendFTPFile)
    FIELD(RecMailFTP)
    FIELD(RecPOP)
    FIELD(RecPort)
    FIELD(RecLogin)
    FIELD(RecPsw)
    FIELD(RecHeader)
    FIELD(RecDir)
    FIELD(RecDelFile)
    FIELD(RecOld)
    FIELD(RecFTPHost)
    FIELD(RecFtpLogin)
    FIELD(RecFTPPsw)
    FIELD(RecFTPFile)
    FIELD(AutoExchange)
    FIELD(RecFTPProxyType)
    FIELD(RecFTPProxyHost)
    FIELD(RecFTPProxyPort)
    FIELD(RecFTPProxyUser)
    FIELD(RecFTPProxyPsw)
    FIELD(RecMono)
    FIELD(SendFTPProxyType)
    FIELD(SendFTPProxyHost)
    FIELD(SendFTPProxyPort)
    FIELD(SendFTPProxyUser)
    FIELD(SendFTPProxyPsw)
    FIELD(BaseCode)
    FIELD(SendTLS)
    FIELD(RecLocalFilename)
    FIELD(SendLocalFilename)
    FIELD(RecFTPPort)
    FIELD(SendFTPPort)
    FIELD(OneSTimeout)
    FIELD(InjSend)
    FIELD(InjSendPath)
    FIELD(InjSendMask)
    FIELD(InjSendType)
    FIELD(InjSendExc)
    FIELD(InjRec)
    FIELD(InjRecPath)
    FIELD(InjRecExc)
    FIELD(RecHardFreeUsers)
    FIELD(RecCheckOldFile)
    FIELD(SendZipPsw)
    FIELD(RecFTPPassMode)
    FIELD(SendFTPPassMode)
    FIELD(Send1CFormat)
    FIELD(RecService)
    FIELD(SendService)
    FIELD(RecEvent)
    FIELD(SendEvent)
    FIELD(SendAttachLog)
    FIELD(RecExtrLog)
    FIELD(RecMonoOnSize)
    FIELD(RecArcSize)
    FIELD(SendTLSMethod)
    FIELD(RecTLS)
    FIELD(RecTLSMethod)
    FIELD(SendSenderEmail)
    FIELD(RecDelLocFileAfter)
    FIELD(RecAutoClosePause)
    FIELD(RecSTLS)
    FIELD(SendStartTLS)
    FIELD(RecFTPTLS)
    FIELD(SendFTPTLS)
    FIELD(LastDo)
    FIELD(LastDoRead)
    FIELD(LastDoWrite)
    FIELD(LastRecDate)
#undef FIELD
    return differences;
}

void TypeInto(QWidget* field, const QString& text)
{
    // For a combo box the keys go to its inner line edit. One that is not editable has none, and
    // the assertion below then fails.
    if (auto* combo = qobject_cast<QComboBox*>(field))
        field = combo->lineEdit();
    auto* edit = qobject_cast<QLineEdit*>(field);
    ASSERT_NE(edit, nullptr);
    // A field the dialog has disabled fails here by name, so callers must first switch on whatever
    // enables it. The failure leaves only this function; the caller carries on.
    ASSERT_TRUE(edit->isEnabled()) << edit->objectName().toStdString();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Qt Test names keys for ASCII only; other letters arrive as their text.
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(edit, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// ID stays unset because the database assigns it on insertion. Hosts, logins and passwords differ
// between the Send and Rec sides, so columns crossed by mistake show up as differences.
ExchangeSettings ExchangeFormTest::FullRecord() const
{
    ExchangeSettings s;
    // The outer spaces must survive, and the arrow does not exist in CP1251, so a detour through
    // that code page would lose it.
    s.Name = "  Склад → Офис ";
    s.AutoConn = true;
    s.AutoConnName = "Провайдер 1";
    s.ConnLogin = "dialer";
    s.ConnPsw = "dial secret";
    s.AutoDisConn = true;
    s.AutoDisConnName = "Не с этой машины";
    s.OneSPath = "/bases/Склад";
    s.OneSLogin = "Администратор";
    s.OneSPsw = "1c pass";
    // Sending uses FTP and receiving a local file, but the columns of the other transports are
    // filled too, because they must be kept as well.
    s.SendMailFTP = kTransportFtp;
    s.SendHeader = "Выгрузка склада";
    s.SendEmail = "a@example.com, , c@example.com";
    s.SendSMTP = "smtp.example.com";
    s.SendPort = "587";
    s.SendAuth = true;
    s.SendLogin = "sender@example.com";
    s.SendPsw = "smtp pass";
    s.SendFile = "/bases/Склад/CP/MEG0.zip";
    s.SendFTPHost = "ftp-out.example.com";
    s.SendFTPLogin = "ftpout";
    s.SendFTPPsw = "ftp out pass";
    s.SendFTPFile = "/out/";
    s.RecMailFTP = kTransportLocal;
    s.RecPOP = "pop.example.com";
    s.RecPort = "995";
    s.RecLogin = "rec@example.com";
    s.RecPsw = "pop pass";
    s.RecHeader = "MEG1";
    s.RecDir = "/bases/Склад/PC";
    s.RecDelFile = true;
    s.RecOld = 30;
    s.RecFTPHost = "ftp-in.example.com";
    s.RecFtpLogin = "ftpin";
    s.RecFTPPsw = "ftp in pass";
    s.RecFTPFile = "/in/MEG1.zip";
    s.AutoExchange = 1;
    s.RecFTPProxyType = 4;
    s.RecFTPProxyHost = "proxy-in";
    s.RecFTPProxyPort = "3128";
    s.RecFTPProxyUser = "pin";
    s.RecFTPProxyPsw = "pin pass";
    s.RecMono = "n";
    s.SendFTPProxyType = 5;
    s.SendFTPProxyHost = "proxy-out";
    s.SendFTPProxyPort = "1080";
    s.SendFTPProxyUser = "pout";
    s.SendFTPProxyPsw = "pout pass";
    s.BaseCode = "ЦБ, Ф1 ,Ф2";
    s.SendTLS = true;
    s.RecLocalFilename = "/exchange/in/";
    s.SendLocalFilename = "/exchange/out/";
    s.RecFTPPort = "2121";
    s.SendFTPPort = "2122";
    s.OneSTimeout = 45;
    s.InjSend = "y";
    s.InjSendPath = "/inject/out/";
    s.InjSendMask = "*.ert";
    s.InjSendType = 1;
    s.InjSendExc = "secret.txt\r\n*.bak";
    s.InjRec = "y";
    s.InjRecPath = "/inject/in/";
    s.InjRecExc = "*.tmp";
    s.RecHardFreeUsers = "y";
    s.RecCheckOldFile = "n";
    s.SendZipPsw = "zip pass";
    s.RecFTPPassMode = "p";
    s.SendFTPPassMode = "p";
    s.Send1CFormat = "y";
    // The flags alternate, and SendService holds the opposite of each, so a check box tied to a
    // neighbouring key or to the wrong side changes the text.
    s.RecService = "\r\nRepair=1\r\nSkipUnresolved=0\r\nCreateForUnresolved=1\r\nReconstruct=0\r\nPhysicalIntegrity=1"
                   "\r\nReindex=0\r\nLogicalIntegrity=1\r\nRecalcSecondaries=0\r\nRecalcTotals=1\r\nPack=0";
    s.SendService = "\r\nRepair=0\r\nSkipUnresolved=1\r\nCreateForUnresolved=0\r\nReconstruct=1\r\nPhysicalIntegrity=0"
                    "\r\nReindex=1\r\nLogicalIntegrity=0\r\nRecalcSecondaries=1\r\nRecalcTotals=0\r\nPack=1";
    // "a=b" puts a second equals sign into a value, so a line may be split only at its first one.
    // AfterEventSucEdit is empty and must still come back as a line.
    s.RecEvent = "\r\nBeforeEvent=1\r\nBeforeEventEdit=/bin/before a=b\r\nBeforeEventWait=1\r\nAfterEvent=0"
                 "\r\nAfterEventEdit=/bin/after\r\nAfterEventWait=1\r\nAfterEventSuc=1\r\nAfterEventSucEdit="
                 "\r\nAfterEventSucWait=0\r\nAfterEventFail=0\r\nAfterEventFailEdit=/bin/fail\r\nAfterEventFailWait=0";
    s.SendEvent = "\r\nBeforeEvent=0\r\nBeforeEventEdit=/bin/s1\r\nBeforeEventWait=0\r\nAfterEvent=1"
                  "\r\nAfterEventEdit=/bin/s2\r\nAfterEventWait=0\r\nAfterEventSuc=0\r\nAfterEventSucEdit=/bin/s3"
                  "\r\nAfterEventSucWait=1\r\nAfterEventFail=1\r\nAfterEventFailEdit=/bin/s4\r\nAfterEventFailWait=1";
    s.SendAttachLog = "y";
    s.RecExtrLog = "y";
    s.RecMonoOnSize = "y";
    s.RecArcSize = 4096;
    s.SendTLSMethod = 3;
    s.RecTLS = "y";
    s.RecTLSMethod = 2;
    s.SendSenderEmail = "from@example.com";
    s.RecDelLocFileAfter = false;
    s.RecAutoClosePause = 300;
    s.RecSTLS = "y";
    s.SendStartTLS = "y";
    s.RecFTPTLS = "y";
    s.SendFTPTLS = "y";
    return s;
}

// An empty formatFile writes no format file, and an empty users list still writes a users file,
// only without entries. The header's length is passed explicitly because its last byte is zero and
// would otherwise end the string early.
void ExchangeFormTest::MakeInfobase(const QString& folder, const QString& formatFile, const QStringList& users)
{
    QDir().mkpath(folder + "/usrdef");
    if (!formatFile.isEmpty())
        WriteFile(folder + '/' + formatFile, "format");
    // A binary header before the first "{", as 1C writes it.
    QByteArray file = QByteArray("\xFF\xFE\x01\x00", 4) + "{\"Container.Contents\",";
    QList<QByteArray> entries;
    // Pages count from 1. A single user "Иванов" gives
    // {"Container.Contents",{"UserItemType","Page.1","Иванов","hash"}}} after the header, with the
    // name in CP1251 bytes.
    int page = 1;
    for (const QString& user : users)
        entries << "{\"UserItemType\",\"Page." + QByteArray::number(page++) + "\",\"" + EncodeText(user, "CP1251")
                       + "\",\"hash\"}";
    file += entries.join(',') + "}}";
    WriteFile(folder + "/usrdef/users.usr", file);
}
