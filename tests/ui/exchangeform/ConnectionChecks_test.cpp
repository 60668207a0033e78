/*
 * Runs the FTP, POP3 and SMTP checks of the exchange form against servers started on this machine.
 * Each test starts its servers first, since their ports are typed into the page, then opens a new
 * exchange through RunNew, fills the fields and clicks a check button. CheckOutcome waits for the
 * form to become idle and returns the one message shown; the test of the silent server clicks for
 * itself, because it has to act while the check is still running. Every form is closed as
 * rejected.
 */
#include "ExchangeFormFixture.h"

#include "FtpServers.h"
#include "MailServers.h"
#include "TestCertificates.h"
#include "core/storage/ProgramSettings.h"
#include "ui/common/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// Clicks the check button and gives the text of the box it showed.
QString CheckOutcome(TExchangeForm& form, const char* button)
{
    // The click returns while the check is still running, which is why the form must be busy right
    // after it.
    Control<QPushButton>(form, button)->click();
    EXPECT_TRUE(form.Busy());
    // If the form does not become idle, the result is an empty string, which then fails the
    // comparison in the caller.
    if (!WaitIdle(form))
        return {};
    // Takes the texts away as well, so a second check on the same form again finds exactly one.
    const QStringList shown = Dialogs::TakeShownTexts();
    EXPECT_EQ(shown.size(), 1);
    // value(0) gives an empty string for an empty list, where an index would be out of range.
    return shown.value(0);
}

} // namespace

// The FTP check logs in with what the page holds (nothing is stored) and
// lists the folder of the remote path; a refused login shows the server's reply.
TEST_F(ExchangeFormTest, TheFtpCheckLogsInAndListsTheFolder)
{
    REQUIRE_PYFTPDLIB();
    // Lies under the folder the server is started on, so over FTP it is "/raspred/MEG1.zip".
    WriteFile(Path("ftp/raspred/MEG1.zip"), "zip");
    TPyFtpServer server;
    // Start returns the text of its error; an empty one means that the server runs.
    ASSERT_EQ(server.Start(Path("ftp")), QString());
    // Both pages take the same steps, and their controls differ mostly in this prefix.
    for (const char* side : {"Rec", "Send"}) {
        SCOPED_TRACE(side);
        // A QByteArray, so the prefix can be joined to the rest of a control name with a plus.
        const QByteArray s(side);
        RunNew([&](TExchangeForm& form) {
            Control<QRadioButton>(form, s + "FTPRB")->click();
            TypeInto(Control<QWidget>(form, s + "FTPHostEdit"), "127.0.0.1");
            Control<QSpinBox>(form, s + "FTPPortSE")->setValue(server.Port());
            // The two login fields differ in spelling beyond the prefix, so they are named in
            // full. The comparison goes through QByteArray to compare the characters and not two
            // pointers.
            TypeInto(Control<QWidget>(form, side == QByteArray("Rec") ? "RecFtpLoginEdit" : "SendFTPLoginEdit"), "user");
            TypeInto(Control<QWidget>(form, s + "FTPPswEdit"), "secret");
            Control<QCheckBox>(form, s + "FTPPassModeCB")->click();
            TypeInto(Control<QWidget>(form, s + "FTPFileEdit"), "/raspred/MEG1.zip");
            const QString ok = CheckOutcome(form, s + "FTPCheckBtn");
            EXPECT_TRUE(ok.startsWith(QStringLiteral("Подключение к FTP-серверу 127.0.0.1:%1 и вход выполнены.")
                                          .arg(server.Port())))
                << ok.toStdString();
            EXPECT_TRUE(ok.contains("MEG1.zip")) << ok.toStdString();
            // Only the password changes on the open form, so the second check must read the page
            // afresh.
            TypeInto(Control<QWidget>(form, s + "FTPPswEdit"), "wrong");
            const QString refused = CheckOutcome(form, s + "FTPCheckBtn");
            EXPECT_TRUE(refused.startsWith("Ошибка! Не удалось подключиться к FTP-серверу")) << refused.toStdString();
            // 530 is the FTP reply to a login that is not accepted; finding it in the text shows
            // that the answer of the server reaches the user.
            EXPECT_TRUE(refused.contains("530")) << refused.toStdString();
            form.done(QDialog::Rejected);
        });
    }
    // Checked after both forms have closed: neither the checks nor the closing stored an exchange.
    EXPECT_TRUE(LoadAllExchanges(Db()).isEmpty());
}

// After the login the FTP check looks for the remote folder and, for the
// receive, the file: a missing one is named, not called a failed connection
// or a success; a send may name a file that is not there yet.
TEST_F(ExchangeFormTest, TheFtpCheckNamesAMissingFolderOrFile)
{
    REQUIRE_PYFTPDLIB();
    // Three bytes long, which the receive check reports as "(3 байт)", and the only file in its
    // folder, which gives the send check one line in the listing.
    WriteFile(Path("ftp/raspred/MEG1.zip"), "zip");
    TPyFtpServer server;
    ASSERT_EQ(server.Start(Path("ftp")), QString());
    // The receive is tried with a missing folder, a missing file and the file that is there; the
    // send with a missing folder and with a new file in a folder that exists, which counts as a
    // success.
    const struct {
        const char* side;
        QString remote;
        QString outcome;
    } cases[] = {
        {"Rec", QStringLiteral("/nowhere/MEG1.zip"), QStringLiteral("но каталога \"/nowhere/\" на сервере нет.")},
        {"Rec", QStringLiteral("/raspred/NONE.zip"), QStringLiteral("но файла \"/raspred/NONE.zip\" на сервере нет.")},
        {"Rec", QStringLiteral("/raspred/MEG1.zip"), QStringLiteral("Файл \"/raspred/MEG1.zip\" на сервере есть (3 байт).")},
        {"Send", QStringLiteral("/nowhere/NEW.zip"), QStringLiteral("но каталога \"/nowhere/\" на сервере нет.")},
        {"Send", QStringLiteral("/raspred/NEW.zip"), QStringLiteral("Каталог \"/raspred/\": строк в ответе 1.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + c.remote.toStdString());
        const QByteArray s(c.side);
        RunNew([&](TExchangeForm& form) {
            Control<QRadioButton>(form, s + "FTPRB")->click();
            TypeInto(Control<QWidget>(form, s + "FTPHostEdit"), "127.0.0.1");
            Control<QSpinBox>(form, s + "FTPPortSE")->setValue(server.Port());
            TypeInto(Control<QWidget>(form, s == "Rec" ? "RecFtpLoginEdit" : "SendFTPLoginEdit"), "user");
            TypeInto(Control<QWidget>(form, s + "FTPPswEdit"), "secret");
            Control<QCheckBox>(form, s + "FTPPassModeCB")->click();
            TypeInto(Control<QWidget>(form, s + "FTPFileEdit"), c.remote);
            const QString outcome = CheckOutcome(form, s + "FTPCheckBtn");
            EXPECT_TRUE(outcome.contains(c.outcome)) << outcome.toStdString();
            // An expected text that begins with "но " is the tail of an error sentence, so it also
            // tells whether the message must start with "Ошибка!". For "/raspred/NONE.zip" it
            // must, for "/raspred/NEW.zip" it must not.
            EXPECT_EQ(outcome.startsWith("Ошибка!"), c.outcome.startsWith("но ")) << outcome.toStdString();
            form.done(QDialog::Rejected);
        });
    }
}

// A server that accepts and never answers: the check shows its step, and Esc
// on the progress frees the dialog at once; the late answer shows nothing.
TEST_F(ExchangeFormTest, ACheckOfASilentServerShowsItsStepAndCancels)
{
    QTcpServer silent;
    // No port is given, so the system picks a free one. Connections succeed, but nothing here ever
    // sends the greeting an FTP client waits for.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    RunNew([&](TExchangeForm& form) {
        Control<QRadioButton>(form, "RecFTPRB")->click();
        TypeInto(Control<QWidget>(form, "RecFTPHostEdit"), "127.0.0.1");
        Control<QSpinBox>(form, "RecFTPPortSE")->setValue(silent.serverPort());
        // Not through CheckOutcome, which would wait for the end of a check that has to be
        // cancelled midway.
        Control<QPushButton>(form, "RecFTPCheckBtn")->click();
        ASSERT_TRUE(form.Busy());
        TCheckProgressForm* progress = form.CheckProgress();
        // The pointer is used from here on, so a missing progress window ends the callback at
        // once.
        ASSERT_NE(progress, nullptr);
        // The step may appear a little after the window does, so it is awaited.
        ASSERT_EVENTUALLY(progress->Step().startsWith(
            QStringLiteral("Подключение к FTP-серверу 127.0.0.1:%1").arg(silent.serverPort())));
        EXPECT_TRUE(progress->isVisible());
        // The key goes to the progress window, not to the form beneath it.
        QTest::keyClick(progress, Qt::Key_Escape);
        // There is no wait before these two checks: Esc itself must free the form, not the end of
        // the connection.
        EXPECT_FALSE(form.Busy());
        EXPECT_FALSE(form.Working());
        // Three polling intervals leave time for a late result to be picked up; it must not bring
        // up a message.
        QTest::qWait(3 * TCheckProgressForm::PollIntervalMs);
        EXPECT_TRUE(Dialogs::TakeShownTexts().isEmpty());
        form.done(QDialog::Rejected);
    });
}

// Checks POP3 and SMTP over TLS, each with the right and with a wrong password, and SMTP once more
// without a login.
TEST_F(ExchangeFormTest, TheMailChecksLogInToPop3AndSmtp)
{
    REQUIRE_TOOL("/usr/sbin/dovecot");
    REQUIRE_TOOL("/usr/bin/python3");
    REQUIRE_TOOL("openssl");
    // Dovecot reads the mailbox as its own unprivileged user.
    ::chmod(QFile::encodeName(Path()).constData(), 0755);
    TTestCertificates certificates;
    MakeCertificates(Path("certs"), certificates);
    TPop3TestServer pop3;
    ASSERT_TRUE(pop3.Start(Path("mail"), certificates.ServerCert, certificates.ServerKey)) << pop3.Error().toStdString();
    // These two letters are the "Писем в ящике: 2." in the expected message.
    pop3.AddLetter("Subject: one\r\n\r\nbody\r\n");
    pop3.AddLetter("Subject: two\r\n\r\nbody\r\n");
    TSmtpTestServer smtp;
    // The folder for its mail lies inside the one given to the POP3 server.
    ASSERT_TRUE(smtp.Start(Path("mail/Maildir"), TSmtpTestServer::TOptions()
                                                     .WithTls(certificates.ServerCert, certificates.ServerKey)
                                                     .WithLogin("bob", "smtp secret")))
        << smtp.Error().toStdString();
    // Comes before the checks, which need the test authority to accept the certificate of the
    // servers.
    core_->Settings().SetCAFile(certificates.CaFile);
    RunNew([&](TExchangeForm& form) {
        TypeInto(Control<QWidget>(form, "RecPopEdit"), "127.0.0.1");
        TypeInto(Control<QWidget>(form, "RecPortEdit"), QString::number(pop3.TlsPort()));
        // The STLS choice stays at its preset, so with TlsPort the connection is encrypted from
        // the start. The next test chooses the upgrade instead.
        Control<QCheckBox>(form, "RecTLSCB")->click();
        TypeInto(Control<QWidget>(form, "RecLoginEdit"), "alice");
        TypeInto(Control<QWidget>(form, "RecPswEdit"), "secret");
        const QString pop = CheckOutcome(form, "RecMailCheckBtn");
        EXPECT_EQ(pop, QStringLiteral("Подключение к POP3-серверу 127.0.0.1:%1 и вход выполнены.\nПисем в ящике: 2.")
                           .arg(pop3.TlsPort()));
        TypeInto(Control<QWidget>(form, "RecPswEdit"), "wrong");
        const QString refused = CheckOutcome(form, "RecMailCheckBtn");
        EXPECT_TRUE(refused.startsWith("Ошибка! Не удалось подключиться к POP3-серверу")) << refused.toStdString();
        // "-ERR" opens each negative reply in POP3, so the text carries the answer of the server.
        EXPECT_TRUE(refused.contains("-ERR")) << refused.toStdString();

        TypeInto(Control<QWidget>(form, "SendSMTPEdit"), "127.0.0.1");
        TypeInto(Control<QWidget>(form, "SendPortEdit"), QString::number(smtp.Port()));
        Control<QCheckBox>(form, "SendTLSCB")->click();
        Control<QCheckBox>(form, "SendAuthCB")->click();
        TypeInto(Control<QWidget>(form, "SendLoginEdit"), "bob");
        TypeInto(Control<QWidget>(form, "SendPswEdit"), "smtp secret");
        // The check goes past the login: the second sentence says that the server also takes the
        // login name as a sender, which is what fails further down when the login is switched off.
        EXPECT_EQ(CheckOutcome(form, "SendMailCheckBtn"),
                  QStringLiteral("Подключение к SMTP-серверу 127.0.0.1:%1 и вход выполнены.\n"
                                 "Сервер принимает письма от \"bob\".")
                      .arg(smtp.Port()));
        TypeInto(Control<QWidget>(form, "SendPswEdit"), "wrong");
        const QString smtpRefused = CheckOutcome(form, "SendMailCheckBtn");
        EXPECT_TRUE(smtpRefused.startsWith("Ошибка! Не удалось подключиться к SMTP-серверу")) << smtpRefused.toStdString();
        // 535 is the SMTP reply to wrong credentials.
        EXPECT_TRUE(smtpRefused.contains("535")) << smtpRefused.toStdString();
        // Without a login this server takes no letter: the check says so, as
        // the send would meet it (530 at MAIL FROM).
        Control<QCheckBox>(form, "SendAuthCB")->click();
        // The wrong password is still in its field but plays no part with the box off; the login
        // name is still used as the sender, and the message names it.
        const QString noLogin = CheckOutcome(form, "SendMailCheckBtn");
        EXPECT_TRUE(noLogin.startsWith(QStringLiteral("Ошибка! SMTP-сервер 127.0.0.1:%1 не принимает письма от \"bob\" "
                                                      "без авторизации.")
                                           .arg(smtp.Port())))
            << noLogin.toStdString();
        EXPECT_TRUE(noLogin.contains("530")) << noLogin.toStdString();
        form.done(QDialog::Rejected);
    });
    // The checks took no letter out of the box and left no new one in it.
    EXPECT_EQ(pop3.LetterCount(), 2);
}

// The protection chosen on the page is what the check speaks: STLS to the
// POP3 server, STARTTLS to the SMTP server, both upgrading a plain connection.
TEST_F(ExchangeFormTest, TheMailChecksUpgradeWithStlsAndStartTls)
{
    REQUIRE_TOOL("/usr/sbin/exim4");
    REQUIRE_TOOL("/usr/sbin/pop3d");
    REQUIRE_TOOL("/usr/bin/python3");
    REQUIRE_TOOL("openssl");
    // The servers read their files as unprivileged users of their own.
    ::chmod(QFile::encodeName(Path()).constData(), 0755);
    TTestCertificates certificates;
    // A fatal failure inside a helper ends only the helper. This ends the test as well, before
    // servers are started on certificates that were not made.
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certificates));
    TEximTestServer exim;
    ASSERT_TRUE(exim.Start(Path("exim"), {certificates.ServerCert, certificates.ServerKey})) << exim.Error().toStdString();
    TMailutilsPop3TestServer mailutils;
    ASSERT_TRUE(mailutils.Start(Path("mu"), certificates.ServerCert, certificates.ServerKey))
        << mailutils.Error().toStdString();
    // The one letter behind "Писем в ящике: 1." below.
    mailutils.AddLetter("Subject: one\r\n\r\nbody\r\n");
    core_->Settings().SetCAFile(certificates.CaFile);
    RunNew([&](TExchangeForm& form) {
        TypeInto(Control<QWidget>(form, "RecPopEdit"), "127.0.0.1");
        // The same port serves the refused plain login and the STLS one, so only the protection
        // differs between the two checks.
        TypeInto(Control<QWidget>(form, "RecPortEdit"), QString::number(mailutils.Port()));
        TypeInto(Control<QWidget>(form, "RecLoginEdit"), "alice@localhost");
        TypeInto(Control<QWidget>(form, "RecPswEdit"), "secret");
        // Without the upgrade this server refuses the login.
        EXPECT_TRUE(CheckOutcome(form, "RecMailCheckBtn").startsWith("Ошибка!"));
        Control<QCheckBox>(form, "RecTLSCB")->click();
        // The TLS box alone would start with encryption, as in the test above; index 1 connects in
        // plain and upgrades with STLS before the login.
        Control<QComboBox>(form, "RecSTLSCB")->setCurrentIndex(1);
        EXPECT_EQ(CheckOutcome(form, "RecMailCheckBtn"),
                  QStringLiteral("Подключение к POP3-серверу 127.0.0.1:%1 и вход выполнены.\nПисем в ящике: 1.")
                      .arg(mailutils.Port()))
            << mailutils.Transcript().toStdString();

        TypeInto(Control<QWidget>(form, "SendSMTPEdit"), "127.0.0.1");
        TypeInto(Control<QWidget>(form, "SendPortEdit"), QString::number(exim.Port()));
        Control<QCheckBox>(form, "SendTLSCB")->click();
        // The same choice for SMTP: connect in plain, upgrade with STARTTLS, then log in.
        Control<QComboBox>(form, "SendStartTLSCB")->setCurrentIndex(1);
        Control<QCheckBox>(form, "SendAuthCB")->click();
        TypeInto(Control<QWidget>(form, "SendLoginEdit"), "base@example.org");
        TypeInto(Control<QWidget>(form, "SendPswEdit"), "s3cret");
        // The full login name appears as the accepted sender. If the text differs, the log of the
        // server is printed with the failure.
        EXPECT_EQ(CheckOutcome(form, "SendMailCheckBtn"),
                  QStringLiteral("Подключение к SMTP-серверу 127.0.0.1:%1 и вход выполнены.\n"
                                 "Сервер принимает письма от \"base@example.org\".")
                      .arg(exim.Port()))
            << exim.Log().toStdString();
        form.done(QDialog::Rejected);
    });
}
