/*
 * Pictures the password prompt and the configuration help dialog, each built alone with no core
 * behind it.
 */
#include "Screenshot.h"

#include "dialogs/TAuthForm.h"
#include "dialogs/TDescConfForm.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

// The password prompt as a locked program shows it, a password typed.
TEST(TrayLockScreens, AuthForm)
{
    TAuthForm form;
    form.setWindowTitle(QStringLiteral("Программа заблокирована"));
    form.PasswordField().setText(QStringLiteral("Кладовая7"));
    form.show();
    // A window not yet exposed may have painted nothing, so the test stops here instead of saving
    // a picture.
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
