#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "WineTestPrefix.h"

#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "core/storage/ProgramSettings.h"
#include "ui/main/TWineSettingsBox.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace testsupport;

namespace {

// "Проверить" tells what running 1C under Wine still lacks, and that nothing
// does once 1C lies in a prefix of this user.
using WineSettingsBoxTest = SandboxTest;

TEST_F(WineSettingsBoxTest, TheCheckSaysWhatIsMissing)
{
    REQUIRE_WINE();
    ASSERT_FALSE(WineTestPrefix().isEmpty());
    QDir().mkpath(Path(QStringLiteral("home")));
    const TScopedProgramFolder folder(Path(QStringLiteral("home")));
    TAppCore core;
    TLocalSession session(core);
    TProgramSettings& settings = core.Settings();
    settings.SetPathTo1C(WineStandInPath());
    TWineSettingsBox box(session);
    auto* command = box.findChild<QLineEdit*>("WineCommandE");
    auto* check = box.findChild<QPushButton*>("WineCheckBtn");
    auto* result = box.findChild<QLabel*>("WineCheckL");
    ASSERT_TRUE(command && check && result);

    QTest::mouseClick(check, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled(), 10000);
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("Всё готово"))) << result->text().toStdString();
    EXPECT_TRUE(result->text().contains(QStringLiteral("локаль ru_RU.UTF-8"))) << result->text().toStdString();

    command->setText("/nonexistent/wine");
    EXPECT_EQ(settings.WineCommand(), "/nonexistent/wine");
    QTest::mouseClick(check, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled(), 10000);
    EXPECT_TRUE(result->text().contains(QStringLiteral("Нет: команда Wine \"/nonexistent/wine\" не найдена")))
        << result->text().toStdString();
}

} // namespace
