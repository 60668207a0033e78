/*
 * Runs mail jobs end to end: a send job delivers by SMTP into a Maildir, and a receive job fetches
 * from that Maildir by POP3 and loads the archive into a simulated infobase. The fixture starts
 * both servers on one mailbox, so a letter passes from one job to the other with no help from the
 * test. Around this path the tests cover an empty mailbox, a load that failed after the letter was
 * deleted, and a server that refuses one recipient. They judge a job by its recorded lines, its
 * stamps, the mailbox folders and the infobase's data.
 */
#include "MailServers.h"
#include "RecSendFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// 0A sends to CB by SMTP (aiosmtpd delivering into a Maildir) and CB
// receives from the same Maildir by POP3 (Dovecot).
class MailJobs : public RecSendTest {
protected:
    void SetUp() override
    {
        RecSendTest::SetUp();
        REQUIRE_TOOL("/usr/sbin/dovecot");
        REQUIRE_TOOL("/usr/bin/python3");
        // Dovecot reads the mailbox as its own unprivileged user.
        ::chmod(QFile::encodeName(Path()).constData(), 0755);
        ASSERT_TRUE(pop3_.Start(Path("mail"))) << pop3_.Error().toStdString();
        pop3Port_ = pop3_.Port();
        // The SMTP side delivers into the Maildir inside the folder given to the POP3 server,
        // which is what joins the two halves.
        ASSERT_TRUE(smtp_.Start(Path("mail/Maildir"), {})) << smtp_.Error().toStdString();
        smtpPort_ = smtp_.Port();
    }

    TPop3TestServer pop3_;
    TSmtpTestServer smtp_;
    quint16 pop3Port_ = 0;
    quint16 smtpPort_ = 0;
};

} // namespace

TEST_F(MailJobs, WhatOneSideSendsTheOtherLoads)
{
    InitInfobase("0a", {"--code=0A", "--peer=CB", "--write=" + Path("0a/out/0A-CB.zip"),
                        "--read=" + Path("0a/in/CB-0A.zip"), QStringLiteral("--record=заказ=42")});
    // The header set here must match RecHeader on the receiving side, since that is how the
    // receiver picks out the letter.
    ExchangeSettings sender = NewExchange("0a", "CB");
    sender.SendMailFTP = kTransportMail;
    sender.SendSMTP = "127.0.0.1";
    sender.SendPort = QString::number(smtpPort_);
    sender.SendAuth = false;
    sender.SendTLS = false;
    sender.SendHeader = QStringLiteral("Обмен 0A-CB");
    sender.SendEmail = "cb@example.org";
    sender.SendSenderEmail = "0a@example.org";
    sender.SendFile = Path("0a/out/0A-CB.zip");
    const int sending = Save(sender);
    Send(sending);
    ASSERT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_GT(Stamp(sending, "LastDoWrite").Days(), 0.0);

    // The sender's lines go, so the checks below see only the receive.
    host_->lines.Clear();
    InitInfobase("cb", {"--code=CB", "--peer=0A", "--read=" + Path("cb/in/0A-CB.zip"),
                        "--write=" + Path("cb/out/CB-0A.zip")});
    ASSERT_TRUE(QDir().mkpath(Path("cb/in")));
    ExchangeSettings receiver = NewExchange("cb", "0A");
    receiver.RecMailFTP = kTransportMail;
    receiver.RecPOP = "127.0.0.1";
    receiver.RecPort = QString::number(pop3Port_);
    receiver.RecLogin = "alice";
    receiver.RecPsw = "secret";
    receiver.RecTLS = "n";
    receiver.RecHeader = QStringLiteral("Обмен 0A-CB");
    receiver.RecOld = 3;
    receiver.RecDelFile = true;
    receiver.RecDir = Path("cb/in");
    // NewExchange leaves the age test off; it is turned on here, and LastRecDate is checked below.
    receiver.RecCheckOldFile = "y";
    const int receiving = Save(receiver);
    Receive(receiving);
    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("cb/in/0A-CB.zip")));
    EXPECT_TRUE(Store("cb").contains(QStringLiteral("заказ=42"))) << Texts().join('\n').toStdString();
    EXPECT_GT(Stamp(receiving, "LastRecDate").Days(), 0.0);
    // A Maildir keeps unseen letters in "new" and moves them to "cur" once a server has taken
    // notice of them, so both must be empty to prove the deletion.
    EXPECT_TRUE(QDir(Path("mail/Maildir/new")).isEmpty() && QDir(Path("mail/Maildir/cur")).isEmpty())
        << "the letter loaded is deleted from the server";
}

// No letter found: the age test looks for the file the archive would have
// been saved as, and ends the job when it is not there either.
TEST_F(MailJobs, AgeTestWithoutALetterLooksForTheUsualFile)
{
    // No one sends in this test, so the mailbox stays empty and each receive finds no letter.
    InitInfobase("cb", {"--code=CB", "--peer=0A", "--read=" + Path("cb/in/0A-CB.zip")});
    struct TCase {
        QString baseCode;
        QString expected;
    };
    int run = 0;
    // The code is trimmed and gets "1.zip", so " 0A " gives 0A1.zip. With no code the trimmed
    // header itself is the file name, without an extension.
    for (const TCase& c : {TCase{" 0A ", Path("cb/in/0A1.zip")}, TCase{"", Path("cb/in/Обмен 0A-CB")}}) {
        SCOPED_TRACE(c.baseCode.toStdString());
        host_->lines.Clear();
        ExchangeSettings receiver = NewExchange("cb", c.baseCode);
        // The counter gives each exchange its own name: "Пусто 1", then "Пусто 2".
        receiver.Name = QStringLiteral("Пусто %1").arg(++run);
        receiver.RecMailFTP = kTransportMail;
        receiver.RecPOP = "127.0.0.1";
        receiver.RecPort = QString::number(pop3Port_);
        receiver.RecLogin = "alice";
        receiver.RecPsw = "secret";
        receiver.RecTLS = "n";
        receiver.RecHeader = QStringLiteral(" Обмен 0A-CB ");
        receiver.RecOld = 3;
        // The expected paths have a single slash before the file name, so this trailing slash must
        // not be doubled in the message.
        receiver.RecDir = Path("cb/in") + "/";
        receiver.RecCheckOldFile = "y";
        const int id = Save(receiver);
        Receive(id);
        EXPECT_TRUE(ErrorTexts().contains(QStringLiteral("Ошибка! Файл \"%1\" не найден!").arg(c.expected)))
            << Texts().join('\n').toStdString();
        // An empty journal shows that the job ended before it ran the simulator on this infobase.
        EXPECT_TRUE(Journal("cb").isEmpty());
        EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
    }
}

// A run that ends after it saved the attachment and deleted the letter, but
// before the load (here: no 1C program): the next run finds no letter, takes
// the archive it saved from disk under the attachment's own name and loads
// it, under the age test (a third run finds it old).
TEST_F(MailJobs, NoLetterLoadsTheArchiveSavedBeforeTheLoadFailed)
{
    InitInfobase("0a", {"--code=0A", "--peer=CB", "--write=" + Path("0a/out/0A-CB.zip"),
                        "--read=" + Path("0a/in/CB-0A.zip"), QStringLiteral("--record=заказ=42")});
    ExchangeSettings sender = NewExchange("0a", "CB");
    sender.SendMailFTP = kTransportMail;
    sender.SendSMTP = "127.0.0.1";
    sender.SendPort = QString::number(smtpPort_);
    sender.SendAuth = false;
    sender.SendTLS = false;
    sender.SendHeader = QStringLiteral("Обмен 0A-CB");
    sender.SendEmail = "cb@example.org";
    sender.SendSenderEmail = "0a@example.org";
    sender.SendFile = Path("0a/out/0A-CB.zip");
    Send(Save(sender));
    ASSERT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();

    InitInfobase("cb", {"--code=CB", "--peer=0A", "--read=" + Path("cb/in/0A-CB.zip")});
    ASSERT_TRUE(QDir().mkpath(Path("cb/in")));
    ExchangeSettings receiver = NewExchange("cb", "0A");
    receiver.RecMailFTP = kTransportMail;
    receiver.RecPOP = "127.0.0.1";
    receiver.RecPort = QString::number(pop3Port_);
    receiver.RecLogin = "alice";
    receiver.RecPsw = "secret";
    receiver.RecTLS = "n";
    receiver.RecHeader = QStringLiteral("Обмен 0A-CB");
    receiver.RecOld = 3;
    receiver.RecDelFile = true;
    // The archive must outlive the successful second run, because the third run has to find the
    // same file again.
    receiver.RecDelLocFileAfter = false;
    receiver.RecDir = Path("cb/in");
    receiver.RecCheckOldFile = "y";
    const int id = Save(receiver);
    const QString saved = Path("cb/in/0A-CB.zip");
    // Kept so that the second run can have the working program back.
    const QString program = host_->settings.PathTo1C();
    host_->settings.SetPathTo1C(Path("nowhere/1cv7"));
    host_->lines.Clear();
    // First run: the attachment is saved and the letter deleted, then the job stops at the missing
    // program. The file on disk is now the only copy.
    Receive(id);
    ASSERT_EQ(ErrorTexts(), QStringList{"Ошибка! 1С не найдено!"}) << Texts().join('\n').toStdString();
    ASSERT_TRUE(QFileInfo::exists(saved));
    ASSERT_TRUE(QDir(Path("mail/Maildir/new")).isEmpty() && QDir(Path("mail/Maildir/cur")).isEmpty())
        << "the letter is gone";

    host_->settings.SetPathTo1C(program);
    host_->lines.Clear();
    // Second run: the mailbox is empty, so the data can come only from the saved file. It passes
    // the age test because no earlier run has loaded it.
    Receive(id);
    EXPECT_TRUE(ErrorTexts().isEmpty()) << Texts().join('\n').toStdString();
    EXPECT_TRUE(Wrote("Нужное письмо не найдено. Проверим, есть ли файл на диске..."));
    EXPECT_TRUE(Wrote(QStringLiteral("Файл \"%1\" найден на диске.").arg(saved)));
    EXPECT_TRUE(Store("cb").contains(QStringLiteral("заказ=42"))) << Store("cb").toStdString();
    EXPECT_GT(Stamp(id, "LastRecDate").Days(), 0.0);

    host_->lines.Clear();
    // Third run: the file has not changed since the second run loaded it and set LastRecDate, so
    // the age test now rejects it.
    Receive(id);
    EXPECT_EQ(ErrorTexts(), QStringList{QStringLiteral("Ошибка! Файл \"%1\" устарел!").arg(saved)});
}

// Several codes: the server refuses the letter of 0B. 0A's letter still goes,
// and the job fails naming only the code left without, so that the schedule
// tries again.
TEST_F(MailJobs, SeveralCodesSendFailsForTheCodeWhoseLetterWasRefused)
{
    // This test has its own server, which turns down one address; the fixture's server accepts
    // letters for everyone and is not used here.
    TSmtpTestServer refusing;
    ASSERT_TRUE(refusing.Start(Path("refusing/Maildir"), TSmtpTestServer::TOptions().Refusing("0b@example.org")))
        << refusing.Error().toStdString();
    InitInfobase("cb", {"--code=CB", "--peer=0A,0B"});
    ExchangeSettings sender = NewExchange("cb", "0A,0B");
    sender.SendMailFTP = kTransportMail;
    sender.SendSMTP = "127.0.0.1";
    sender.SendPort = QString::number(refusing.Port());
    sender.SendAuth = false;
    sender.SendTLS = false;
    sender.SendEmail = "0a@example.org, 0b@example.org";
    sender.SendSenderEmail = "cb@example.org";
    const int id = Save(sender);
    Send(id);
    EXPECT_TRUE(ErrorTexts().contains("Ошибка! Невозможно отправить письмо.")) << Texts().join('\n').toStdString();
    // The summary naming the code comes last, after the error of the single letter.
    EXPECT_EQ(ErrorTexts().last(), "Ошибка! Не доставлены данные для ИБ \"0B\".") << Texts().join('\n').toStdString();
    const QStringList envelopes = refusing.Envelopes();
    // Only the accepted letter leaves an envelope, recorded as sender, tab, recipient, tab.
    ASSERT_EQ(envelopes.size(), 1);
    EXPECT_TRUE(envelopes[0].startsWith("cb@example.org\t0a@example.org\t"));
    // One undelivered code is enough to keep the stamp of the whole exchange at zero.
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
}
