#include "TrayLockFixture.h"

#include "common/Dialogs.h"
#include "dialogs/TAuthForm.h"
#include "main/MainWindowStart.h"
#include "storage/ProgramSettings.h"
#include "tray/TTrayIcon.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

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
    QTRY_VERIFY(!form.isVisible());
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
    QTRY_VERIFY(!form.isVisible());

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
    QTRY_COMPARE(answers.captions.size(), 3);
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
        QTest::keyClick(&p.PasswordField(), Qt::Key_Return);
    });
    QString text = QStringLiteral("пароль");
    EXPECT_TRUE(prompt.AskPassword(QStringLiteral("Заголовок"), text));
    EXPECT_EQ(text, QStringLiteral("пароль"));
    EXPECT_EQ(answers.captions, QStringList{QStringLiteral("Заголовок")});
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
        const std::unique_ptr<TMainForm> window = OpenMainWindow(*core_, {});
        QApplication::processEvents();
        EXPECT_EQ(window->Tray().CloseAction().isEnabled(), !locked);
        // The test desktop has no tray: a locked start waits minimised.
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->isMinimized(), locked);
    }
}
