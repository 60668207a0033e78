#include "../StandInSession.h"
#include "ExchangeFormFixture.h"

#include "core/storage/ExchangeSave.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "ui/common/Dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {

// Counts what is really stored, by loading all the exchanges afresh.
int StoredCount(TSettingsDatabase& db)
{
    return LoadAllExchanges(db).size();
}

} // namespace

TEST_F(ExchangeFormTest, ANewExchangeConfirmedWithoutChangesStoresTheNewValues)
{
    QString caption;
    QStringList stamps;
    ASSERT_TRUE(RunNew([&](TExchangeForm& form) {
        caption = form.windowTitle();
        for (const char* name : {"LastReadLabel", "LastWriteLabel", "LastReadWriteLabel"})
            stamps << Control<QLabel>(form, name)->text();
        // Ctrl+Enter in the name field has to confirm the dialog just as Ok does; nothing else
        // here closes it with a positive result.
        QTest::keyClick(Control<QWidget>(form, "NameEdit"), Qt::Key_Return, Qt::ControlModifier);
    }));
    EXPECT_EQ(caption, "Найстройка обмена");
    EXPECT_EQ(stamps, (QStringList{"Последняя загрузка: отсутствует информация",
                                   "Последняя выгрузка: отсутствует информация",
                                   "Последняя загрузка->выгрузка: отсутствует информация"}));
    const QList<ExchangeSettings> all = LoadAllExchanges(Db());
    ASSERT_EQ(all.size(), 1);
    ExchangeSettings expected = NewExchangeSettings();
    // The database assigns the ID, so it is copied from the stored row; all other fields must
    // equal the new-exchange values.
    expected.ID = all[0].ID;
    EXPECT_SAME_RECORD(all[0], expected);
    EXPECT_TRUE(LoadScheduleEntries(Db(), all[0].ID).isEmpty());
}

// Every column goes into its control and back, also those whose controls
// are disabled, and values no list can show (an unknown dial-up entry).
TEST_F(ExchangeFormTest, EveryColumnOfAStoredExchangeComesBackUnchanged)
{
    const ExchangeSettings full = FullRecord();
    const int id = InsertExchange(Db(), full);
    WriteExchangeStamp(Db(), id, "LastDoRead", TMoment::FromDateTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))));
    WriteExchangeStamp(Db(), id, "LastDoWrite", TMoment::FromDateTime(QDateTime(QDate(2026, 3, 5), QTime(0, 0))));
    const ExchangeSettings before = *LoadExchange(Db(), id);
    QString caption;
    QStringList stamps;
    ASSERT_TRUE(RunEdit(id, [&](TExchangeForm& form) {
        caption = form.windowTitle();
        for (const char* name : {"LastReadLabel", "LastWriteLabel", "LastReadWriteLabel"})
            stamps << Control<QLabel>(form, name)->text();
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    EXPECT_EQ(caption, QStringLiteral("Найстройка обмена [Код: %1]").arg(id));
    EXPECT_EQ(stamps, (QStringList{"Последняя загрузка: 04.03.2026 05:06:07", "Последняя выгрузка: 05.03.2026",
                                   "Последняя загрузка->выгрузка: —"}));
    const ExchangeSettings after = *LoadExchange(Db(), id);
    EXPECT_SAME_RECORD(after, before);
    EXPECT_EQ(after.BaseCode, "ЦБ, Ф1 ,Ф2");
}

TEST_F(ExchangeFormTest, AnExchangeThatDoesNotExistIsNotShown)
{
    // The database is empty, so the ID cannot exist. The dialog must return before it starts its
    // loop, and the queued steps then never run.
    bool shown = false;
    EXPECT_FALSE(RunEdit(4711, [&](TExchangeForm&) { shown = true; }));
    EXPECT_FALSE(shown);
}

// Values typed and clicked by the user, one exchange per transport, land in
// their columns in their stored forms.
TEST_F(ExchangeFormTest, ValuesSetThroughTheControlsAreStoredPerTransport)
{
    // One transport's input and result: typed is entered into the fields, and expect applies to a
    // new-exchange record all the changes that should follow, including those from the clicks in
    // the loop below.
    struct Case {
        const char* transport;
        const char* recButton;
        const char* sendButton;
        int code;
        QList<std::pair<const char*, QString>> typed;   // field, text
        std::function<void(ExchangeSettings&)> expect;
    };
    const QList<Case> cases = {
        {"mail", "RecMailRB", "SendMailRB", kTransportMail,
         {{"RecPopEdit", "pop.local"}, {"RecPortEdit", "1110"}, {"RecLoginEdit", "alice@local"},
          {"RecPswEdit", "пароль"}, {"RecHeaderEdit", "MEG1"}, {"SendSMTPEdit", "smtp.local"},
          {"SendPortEdit", "2525"}, {"SendEmailEdit", "bob@local"}, {"SendHeaderEdit", "MEG0"},
          {"SendSenderEmailEdit", "from@local"}},
         [](ExchangeSettings& e) {
             e.RecPOP = "pop.local"; e.RecPort = "1110"; e.RecLogin = "alice@local"; e.RecPsw = "пароль";
             e.RecHeader = "MEG1"; e.SendSMTP = "smtp.local"; e.SendPort = "2525"; e.SendEmail = "bob@local";
             e.SendHeader = "MEG0"; e.SendSenderEmail = "from@local";
             // These two lines result from the clicks and the login typed in the mail branch, not
             // from the typed list.
             e.SendAuth = true; e.SendLogin = "bob"; e.SendPsw = "s3cret";
             e.RecTLS = "y"; e.RecTLSMethod = 3; e.SendTLS = true; e.SendStartTLS = "y";
         }},
        {"ftp", "RecFTPRB", "SendFTPRB", kTransportFtp,
         {{"RecFTPHostEdit", "ftp.local"}, {"RecFtpLoginEdit", "in"}, {"RecFTPPswEdit", "inpass"},
          {"RecFTPFileEdit", "/in/MEG1.zip"}, {"SendFTPHostEdit", "ftp2.local"}, {"SendFTPLoginEdit", "out"},
          {"SendFTPPswEdit", "outpass"}, {"SendFTPFileEdit", "/out/MEG0.zip"}},
         [](ExchangeSettings& e) {
             e.RecFTPHost = "ftp.local"; e.RecFtpLogin = "in"; e.RecFTPPsw = "inpass"; e.RecFTPFile = "/in/MEG1.zip";
             e.SendFTPHost = "ftp2.local"; e.SendFTPLogin = "out"; e.SendFTPPsw = "outpass";
             // The ports are set as numbers in spin boxes but stored as text, so 2121 becomes
             // "2121".
             e.SendFTPFile = "/out/MEG0.zip"; e.RecFTPPort = "2121"; e.SendFTPPort = "2122";
             e.RecFTPPassMode = "p"; e.RecFTPProxyType = 1; e.RecFTPProxyHost = "proxy"; e.RecFTPProxyPort = "3128";
             e.RecFTPTLS = "y"; e.SendFTPTLS = "y";
         }},
        {"local", "RecLocalRB", "SendLocalRB", kTransportLocal,
         {{"RecLocalFileEdit", "/exchange/in/MEG1.zip"}, {"SendLocalFileEdit", "/exchange/out/MEG0.zip"},
          {"RecDirEdit", "/bases/Склад/PC/"}, {"OneSPathCB", "/bases/Склад/"}, {"InjSendPathEdit", "/inj"}},
         [](ExchangeSettings& e) {
             e.RecLocalFilename = "/exchange/in/MEG1.zip"; e.SendLocalFilename = "/exchange/out/MEG0.zip";
             // Folder paths are normalised on saving: RecDir and OneSPath lose their trailing
             // slash, while InjSendPath gains one, "/inj" becoming "/inj/".
             e.RecDir = "/bases/Склад/PC"; e.OneSPath = "/bases/Склад"; e.InjSendPath = "/inj/";
             // The timeout is set to 2000000 below and stored as 999999, because the spin box cuts
             // it to its maximum.
             e.InjSend = "y"; e.InjSendType = 0; e.AutoExchange = 1; e.RecMono = "n"; e.OneSTimeout = 999999;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        ASSERT_TRUE(RunNew([&](TExchangeForm& form) {
            TypeInto(Control<QWidget>(form, "NameEdit"), QString::fromLatin1(c.transport));
            // The transport is chosen before anything is typed into its fields, since TypeInto
            // fails on a disabled one.
            Control<QRadioButton>(form, c.recButton)->click();
            Control<QRadioButton>(form, c.sendButton)->click();
            if (c.code == kTransportMail) {
                // Clicked before the login and password are typed, for the same reason: both
                // fields must be enabled by then.
                Control<QCheckBox>(form, "SendAuthCB")->click();
                TypeInto(Control<QWidget>(form, "SendLoginEdit"), "bob");
                TypeInto(Control<QWidget>(form, "SendPswEdit"), "s3cret");
                Control<QCheckBox>(form, "RecTLSCB")->click();
                Control<QComboBox>(form, "RecTLSMethodCB")->setCurrentIndex(3);
                Control<QCheckBox>(form, "SendTLSCB")->click();
                Control<QComboBox>(form, "SendStartTLSCB")->setCurrentIndex(1);
            } else if (c.code == kTransportFtp) {
                Control<QSpinBox>(form, "RecFTPPortSE")->setValue(2121);
                Control<QSpinBox>(form, "SendFTPPortSE")->setValue(2122);
                Control<QCheckBox>(form, "RecFTPPassModeCB")->click();
                Control<QCheckBox>(form, "RecFTPTLSCB")->click();
                Control<QCheckBox>(form, "SendFTPTLSCB")->click();
                // The proxy type is picked before the host and port are typed, so that those
                // fields accept input.
                Control<QComboBox>(form, "RecFTPProxyTypeCB")->setCurrentIndex(1);
                TypeInto(Control<QWidget>(form, "RecFTPProxyHostEdit"), "proxy");
                TypeInto(Control<QWidget>(form, "RecFTPProxyPortEdit"), "3128");
            } else {
                Control<QCheckBox>(form, "InjOnSendCB")->click();
                Control<QRadioButton>(form, "InjSendAllCB")->click();
                Control<QCheckBox>(form, "AutoCB")->click();
                Control<QCheckBox>(form, "RecMonoCB")->click();
                Control<QSpinBox>(form, "OneSTimeoutSE")->setValue(2000000);
            }
            for (const auto& [field, text] : c.typed)
                TypeInto(Control<QWidget>(form, field), text);
            Control<QPushButton>(form, "OkBtn")->click();
            // Taken after Ok, so it proves that saving raised no warning about the values entered.
            EXPECT_EQ(Dialogs::TakeShownTexts(), QStringList());
        }));
        // Starting from the new-exchange values means that a column this transport should leave
        // alone is checked as well.
        ExchangeSettings expected = NewExchangeSettings();
        expected.Name = QString::fromLatin1(c.transport);
        expected.RecMailFTP = expected.SendMailFTP = c.code;
        c.expect(expected);
        const QList<ExchangeSettings> all = LoadAllExchanges(Db());
        // All three cases share one database, so the row is found by its name, which is the
        // transport's.
        const auto stored = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.Name == expected.Name; });
        ASSERT_NE(stored, all.end());
        expected.ID = stored->ID;
        EXPECT_SAME_RECORD(*stored, expected);
    }
}

TEST_F(ExchangeFormTest, EscClosesWithoutStoringAnything)
{
    const int id = InsertExchange(Db(), FullRecord());
    const ExchangeSettings before = *LoadExchange(Db(), id);
    EXPECT_FALSE(RunEdit(id, [](TExchangeForm& form) {
        TypeInto(Control<QWidget>(form, "NameEdit"), "changed");
        Control<QCheckBox>(form, "AutoCB")->click();
        // Sent to the field that was just edited, so Esc has to close the dialog from there and
        // not merely undo the typing.
        QTest::keyClick(Control<QWidget>(form, "NameEdit"), Qt::Key_Escape);
    }));
    EXPECT_SAME_RECORD(*LoadExchange(Db(), id), before);
    EXPECT_FALSE(RunNew([](TExchangeForm& form) { Control<QPushButton>(form, "CancelBtn")->click(); }));
    // The single row is the one inserted above; the cancelled new exchange must not have added
    // another.
    EXPECT_EQ(StoredCount(Db()), 1);
}

// A list index the lists do not hold (written by hand or by a later version)
// is kept as it was rather than stored as -1.
TEST_F(ExchangeFormTest, StoredIndexesOutsideTheirListsAreKept)
{
    // Only the four list indexes are changed; FullRecord's own values for them are ones the lists
    // can show.
    ExchangeSettings odd = FullRecord();
    odd.RecTLSMethod = 7;
    odd.SendTLSMethod = -2;
    odd.RecFTPProxyType = 9;
    odd.SendFTPProxyType = 6;
    const int id = InsertExchange(Db(), odd);
    // A transport code outside 1..3 shows no transport and is stored as local.
    TQuery(Db()).Exec(QStringLiteral("UPDATE `bases` SET `RecMailFTP`=7, `SendMailFTP`=NULL WHERE `ID`=%1").arg(id));
    ASSERT_TRUE(RunEdit(id, [](TExchangeForm& form) {
        // The lists show no selection, so saving currentIndex directly would store -1 instead of 7
        // and 9.
        EXPECT_EQ(Control<QComboBox>(form, "RecTLSMethodCB")->currentIndex(), -1);
        EXPECT_EQ(Control<QComboBox>(form, "RecFTPProxyTypeCB")->currentIndex(), -1);
        for (const char* transport : {"RecMailRB", "RecFTPRB", "RecLocalRB", "SendMailRB", "SendFTPRB", "SendLocalRB"})
            EXPECT_FALSE(Control<QRadioButton>(form, transport)->isChecked()) << transport;
        // Ok is pressed without touching anything, so any difference afterwards comes from loading
        // and saving alone.
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    const ExchangeSettings stored = *LoadExchange(Db(), id);
    EXPECT_EQ(stored.RecTLSMethod, 7);
    EXPECT_EQ(stored.SendTLSMethod, -2);
    EXPECT_EQ(stored.RecFTPProxyType, 9);
    EXPECT_EQ(stored.SendFTPProxyType, 6);
    // The transports are treated differently from the indexes: with no button checked the old 7
    // and NULL are not kept, and both sides become local.
    EXPECT_EQ(stored.RecMailFTP, kTransportLocal);
    EXPECT_EQ(stored.SendMailFTP, kTransportLocal);
}

// Another window saved the exchange while this dialog had it open: Ok is
// refused with the reason in the error box, the dialog stays open with the
// user's values, and the other window's save stays.
TEST_F(ExchangeFormTest, AnOkAfterAnotherWindowsSaveIsRefusedAndKeepsTheValues)
{
    ExchangeSettings stored = NewExchangeSettings();
    stored.Name = QStringLiteral("Склад");
    const int id = InsertExchange(Db(), stored);
    QStringList shown;
    bool stayedOpen = false;
    QString typed;
    EXPECT_FALSE(RunEdit(id, [&](TExchangeForm& form) {
        ExchangeSettings other = *LoadExchange(Db(), id);
        other.Name = QStringLiteral("Склад из другого окна");
        SaveExchangeWithSchedule(Db(), id, other, {});
        Control<QLineEdit>(form, "NameEdit")->setText(QStringLiteral("Склад из этого окна"));
        Dialogs::TakeShownTexts();
        Control<QPushButton>(form, "OkBtn")->click();
        shown = Dialogs::TakeShownTexts();
        stayedOpen = form.isVisible();
        typed = Control<QLineEdit>(form, "NameEdit")->text();
    }));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Ошибка! Настройки обмена не сохранены.\nЗапись «Склад из этого окна» "
                                                "изменена в другом окне после того, как вы её открыли. Закройте окно "
                                                "и откройте запись заново.")});
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(typed, QStringLiteral("Склад из этого окна"));
    EXPECT_EQ(LoadExchange(Db(), id)->Name, QStringLiteral("Склад из другого окна"));
}

// A dialog open while the service goes cannot confirm, by click or Ctrl+Enter,
// until the service is back.
TEST_F(ExchangeFormTest, OkWaitsForALostService)
{
    const int id = InsertExchange(Db(), NewExchangeSettings());
    testsupport::TStandInSession session(*session_, TSessionLink::Attached);
    TExchangeForm form(session);
    bool okWhileLost = true;
    bool stayedOpen = false;
    bool okBack = false;
    QTimer::singleShot(0, &form, [&] {
        if (WaitIdle(form)) {
            auto* ok = Control<QPushButton>(form, "OkBtn");
            session.SetLink(TSessionLink::Lost);
            okWhileLost = ok->isEnabled();
            QTest::keyClick(Control<QLineEdit>(form, "NameEdit"), Qt::Key_Return, Qt::ControlModifier);
            ok->click();
            stayedOpen = form.isVisible();
            session.SetLink(TSessionLink::Attached);
            okBack = ok->isEnabled();
            ok->click();
        }
        if (form.isVisible())
            form.done(QDialog::Rejected);
    });
    EXPECT_TRUE(form.EditExchange(id));
    EXPECT_FALSE(okWhileLost);
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(okBack);
}
