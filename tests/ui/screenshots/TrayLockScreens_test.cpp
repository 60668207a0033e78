/*
 * Shows the password prompt, a description dialog and a connection-progress dialog, waits until
 * each is exposed and saves its picture. The first two only need to be on screen, while the last
 * is held in the middle of a check by a flag the test controls.
 */
#include "Screenshot.h"
#include "TestSupport.h"

#include "ui/dialogs/TAuthForm.h"
#include "ui/dialogs/TDescConfForm.h"
#include "ui/exchange/TCheckProgressForm.h"

#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

// The password prompt as a locked program shows it, a password typed.
TEST(TrayLockScreens, AuthForm)
{
    TAuthForm form;
    form.setWindowTitle(QStringLiteral("Программа заблокирована"));
    form.PasswordField().setText(QStringLiteral("Кладовая7"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(SaveScreenshot(form, QStringLiteral("TAuthForm")));
}

TEST(TrayLockScreens, DescConfForm)
{
    TDescConfForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(SaveScreenshot(form, QStringLiteral("TDescConfForm")));
}

// A connection check waiting for a silent server: its step and "Отменить".
TEST(TrayLockScreens, CheckProgressForm)
{
    QWidget owner;
    owner.resize(400, 200);
    owner.show();
    std::atomic<bool> release = false;
    TCheckProgressForm* form = TCheckProgressForm::Start(
        owner,
        [&release](const TCheckStep& step) {
            step(QStringLiteral("Подключение к FTP-серверу ftp.example.org:21 и вход…"));
            // Keeps the check pending so that the dialog stays on its step; the flag is atomic
            // because the test sets it while this loop runs on another thread.
            while (!release)
                QThread::msleep(10);
            return TCheckOutcome{};
        },
        [](const TCheckOutcome&) {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    ASSERT_EVENTUALLY(form->Step().startsWith(QStringLiteral("Подключение")));
    EXPECT_TRUE(SaveScreenshot(*form, QStringLiteral("check-progress")));
    // The dialog is dismissed while its check is still pending; only then is the loop let go.
    form->reject();
    release = true;
}
