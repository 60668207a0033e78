#include "TrayLockFixture.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "ui/common/Dialogs.h"
#include "ui/dialogs/TAuthForm.h"
#include "ui/main/MainWindowStart.h"
#include "ui/main/TRecordListView.h"
#include "ui/tray/TTrayIcon.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace testsupport;

namespace {

const QString kLocked = QStringLiteral("Программа заблокирована");
const QString kWrong = QStringLiteral("Пароль не верный!");

} // namespace

// Minimising with BlockApp on hides the window and locks it; a click on the
// tray icon asks for the password, says "Пароль не верный!" after a wrong
// one and asks again with the last attempt in the field; the right one opens
// the window. "Закрыть" stays disabled after the unlock.
TEST_F(TrayLockTest, TrayClickAsksForThePasswordUntilItIsRight)
{
    core_->Settings().SetBlockApp(true);
    core_->Settings().SetBlockPassword(QStringLiteral("Кладовая#7"));
    TMainForm& form = Open();
    AddTray(true);
    form.showMinimized();
    ASSERT_EVENTUALLY(!form.isVisible());
    ASSERT_TRUE(core_->Locked());
    EXPECT_FALSE(form.Tray().CloseAction().isEnabled());

    PromptAnswers answers(form.AuthForm());
    answers.AddTyped(QStringLiteral("кладовая#7"));
    answers.AddTyped(QStringLiteral("Кладовая#7"));
    form.Tray().Callback(TTrayIcon::TrayIconId, traymouse::LeftButtonUp);

    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(core_->Locked());
    EXPECT_EQ(answers.captions, QStringList({kLocked, kLocked}));
    EXPECT_EQ(answers.presets, QStringList({QString(), QStringLiteral("кладовая#7")}));
    EXPECT_EQ(Dialogs::TakeShownTexts(), QStringList{kWrong});
    EXPECT_FALSE(form.Tray().CloseAction().isEnabled());
    // The prompt keeps no password once it is closed.
    EXPECT_TRUE(form.AuthForm().PasswordField().text().isEmpty());
}

// Cancel, Esc and the message $0401 from outside: the window stays hidden
// and locked; after a cancel the next click asks afresh.
TEST_F(TrayLockTest, CancelOrEscLeavesTheWindowHiddenAndLocked)
{
    core_->Settings().SetBlockApp(true);
    core_->Settings().SetBlockPassword(QStringLiteral("секрет"));
    TMainForm& form = Open();
    AddTray(true);
    form.close();
    ASSERT_EVENTUALLY(!form.isVisible());

    PromptAnswers answers(form.AuthForm());
    answers.AddTyped(QStringLiteral("не тот"));
    answers.AddCancel();
    answers.Add([](TAuthForm& prompt) { QTest::keyClick(&prompt.PasswordField(), Qt::Key_Escape); });
    form.Tray().Callback(TTrayIcon::TrayIconId, traymouse::LeftDoubleClick);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(core_->Locked());
    EXPECT_EQ(Dialogs::TakeShownTexts(), QStringList{kWrong});

    // The tray message of the command channel goes the same way.
    core_->PostMessage(0x0401, TTrayIcon::TrayIconId, traymouse::LeftButtonUp);
    ASSERT_EVENTUALLY(answers.captions.size() == 3);
    EXPECT_EQ(answers.presets.last(), QString());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(core_->Locked());
}

// Enter in the field is "Ок"; a preset text is returned unchanged when
// confirmed without typing, and shown masked with "#".
TEST_F(TrayLockTest, PromptPresetIsMaskedAndReturnedOnEnter)
{
    TMainForm& form = Open();
    TAuthForm& prompt = form.AuthForm();
    PromptAnswers answers(prompt);
    answers.Add([](TAuthForm& p) {
        EXPECT_EQ(p.PasswordField().echoMode(), QLineEdit::Password);
        EXPECT_TRUE(p.PasswordField().hasFocus());
        // The whole caption fits, beside the title bar's close button.
        EXPECT_GT(p.width(), p.fontMetrics().horizontalAdvance(p.windowTitle()) + 30);
        EXPECT_FALSE(p.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        QTest::keyClick(&p.PasswordField(), Qt::Key_Return);
    });
    QString text = QStringLiteral("пароль");
    EXPECT_EQ(prompt.AskPassword(QStringLiteral("Заголовок, длиннее поля пароля, весь на виду"), text),
              TPromptResult::Confirmed);
    EXPECT_EQ(text, QStringLiteral("пароль"));
    EXPECT_EQ(answers.captions, QStringList{QStringLiteral("Заголовок, длиннее поля пароля, весь на виду")});
    EXPECT_EQ(answers.presets, QStringList{QStringLiteral("пароль")});
    EXPECT_EQ(prompt.PasswordField().styleSheet(), QStringLiteral("lineedit-password-character: 35;"));
}

// A start with BlockApp on is hidden and locked, and "Закрыть" of the tray is
// disabled from the start; without BlockApp it stays enabled.
TEST_F(TrayLockTest, LockedStartDisablesTrayClose)
{
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        core_->SetLocked(locked);
        const std::unique_ptr<TMainForm> window = OpenMainWindow(*session_, false);
        QApplication::processEvents();
        EXPECT_EQ(window->Tray().CloseAction().isEnabled(), !locked);
        // The test desktop has no tray: a locked start waits minimised.
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->isMinimized(), locked);
    }
}

// Without a tray a locked window waits minimised on the task bar, covered:
// restored from there (or shown by any other path) it asks for the password
// before it shows its lists; a cancel minimises it again, still locked.
TEST_F(TrayLockTest, ALockedWindowRestoredWithoutATrayAsksFirst)
{
    core_->Settings().SetBlockApp(true);
    core_->Settings().SetBlockPassword(QStringLiteral("склад"));
    TMainForm& form = Open();
    AddTray(false);
    form.close();
    ASSERT_EVENTUALLY(form.isMinimized());
    ASSERT_TRUE(core_->Locked());
    EXPECT_TRUE(form.Covered());
    EXPECT_FALSE(form.Tabs().isVisible());

    PromptAnswers answers(form.AuthForm());
    answers.AddCancel();
    form.showNormal();
    ASSERT_EVENTUALLY(answers.captions.size() == 1);
    ASSERT_EVENTUALLY(form.isMinimized());
    EXPECT_TRUE(core_->Locked());
    EXPECT_TRUE(form.Covered());

    // The same by a plain show and by activation: one prompt each time.
    answers.AddTyped(QStringLiteral("склад"));
    form.setWindowState(Qt::WindowNoState);
    form.show();
    form.activateWindow();
    ASSERT_EVENTUALLY(!core_->Locked());
    ASSERT_EVENTUALLY(!form.Covered());
    EXPECT_EQ(answers.captions.size(), 2);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.Tabs().isVisible());
    QTest::qWait(50);
    EXPECT_EQ(answers.captions.size(), 2);
}

// A start with BlockApp on, without a tray: minimised and covered; restored,
// the prompt comes first and a wrong password leaves it covered.
TEST_F(TrayLockTest, ALockedStartRestoredAsksFirst)
{
    core_->Settings().SetBlockPassword(QStringLiteral("склад"));
    core_->SetLocked(true);
    form_ = OpenMainWindow(*session_, false);
    TMainForm& form = *form_;
    QApplication::processEvents();
    ASSERT_TRUE(form.isMinimized());
    EXPECT_TRUE(form.Covered());

    PromptAnswers answers(form.AuthForm());
    answers.AddTyped(QStringLiteral("не тот"));
    answers.Add([&form](TAuthForm& prompt) {
        // The lists stay covered while the prompt asks again.
        EXPECT_TRUE(form.Covered());
        QTest::keyClick(&prompt.PasswordField(), Qt::Key_Escape);
    });
    form.showNormal();
    ASSERT_EVENTUALLY(answers.captions.size() == 2);
    ASSERT_EVENTUALLY(form.isMinimized());
    EXPECT_TRUE(core_->Locked());
    EXPECT_EQ(Dialogs::TakeShownTexts(), QStringList{kWrong});
}

// The password is checked on a worker: meanwhile the prompt answers events,
// its field and "Ок" are disabled and it says that it checks; Esc during the
// check cancels, and the check's late "yes" opens nothing.
TEST_F(TrayLockTest, ThePasswordIsCheckedOffTheMainThread)
{
    TMainForm& form = Open();
    TAuthForm& prompt = form.AuthForm();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> onMainThread = true;
    const auto check = [&](const QString& typed) {
        onMainThread = QThread::currentThread() == qApp->thread();
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return typed == QStringLiteral("верный");
    };
    const auto letGo = [&] {
        const std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    };

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "Esc during the check" : "check answers");
        release = false;
        PromptAnswers answers(prompt);
        answers.Add([&](TAuthForm& p) {
            p.PasswordField().setText(QStringLiteral("верный"));
            QTest::mouseClick(&p.OkButton(), Qt::LeftButton);
            EXPECT_TRUE(p.Checking());
            EXPECT_FALSE(p.OkButton().isEnabled());
            EXPECT_FALSE(p.PasswordField().isEnabled());
            EXPECT_EQ(p.StateLabel().text(), TAuthForm::CheckingText);
            // The event loop runs while the worker checks.
            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start(5);
            ASSERT_EVENTUALLY(ticks >= 3);
            EXPECT_TRUE(p.isVisible());
            if (cancel)
                QTest::keyClick(&p, Qt::Key_Escape);
            letGo();
        });
        QString text;
        const TPromptResult result = prompt.AskPassword(QStringLiteral("Программа заблокирована"), text, check);
        EXPECT_EQ(result, cancel ? TPromptResult::Cancelled : TPromptResult::Confirmed);
        EXPECT_FALSE(onMainThread);
        EXPECT_FALSE(prompt.Checking());
    }
}

// Another start of the same session asks for the window: from the tray or
// the task bar it comes up in front, and while locked it shows its cover
// with the password prompt open; the right password shows the lists.
TEST_F(TrayLockTest, AnotherStartBringsTheWindowUpThroughItsPrompt)
{
    core_->Settings().SetBlockApp(true);
    core_->Settings().SetBlockPassword(QStringLiteral("склад"));
    ExchangeSettings exchange = NewExchangeSettings();
    exchange.Name = QStringLiteral("Касса");
    InsertExchange(core_->Database(), exchange);
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "hidden to the tray" : "minimised");
        TMainForm& form = Open();
        AddTray(tray);
        form.close();
        ASSERT_EVENTUALLY(tray ? !form.isVisible() : form.isMinimized());
        ASSERT_TRUE(core_->Locked());

        PromptAnswers answers(form.AuthForm());
        bool upWhileAsked = false;
        answers.Add([&](TAuthForm& prompt) {
            upWhileAsked = form.isVisible() && !form.isMinimized() && form.Covered();
            prompt.PasswordField().setText(QStringLiteral("склад"));
            QTest::keyClick(&prompt.PasswordField(), Qt::Key_Return);
        });
        Q_EMIT core_->ShowWindowRequested();
        ASSERT_EVENTUALLY(!core_->Locked());
        EXPECT_TRUE(upWhileAsked);
        EXPECT_EQ(answers.captions, QStringList{kLocked});
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.isMinimized());
        EXPECT_FALSE(form.Covered());
        EXPECT_TRUE(form.ExchangeList().isVisible());
        EXPECT_EQ(form.ExchangeList().Text(0, 1), QStringLiteral("Касса"));
        form_.reset();
        core_->SetLocked(false);
    }
    // Unlocked, it only comes up.
    core_->Settings().SetBlockApp(false);
    TMainForm& form = Open();
    form.showMinimized();
    Q_EMIT core_->ShowWindowRequested();
    ASSERT_EVENTUALLY(form.isVisible() && !form.isMinimized());
    EXPECT_FALSE(form.AuthForm().isVisible());
}
