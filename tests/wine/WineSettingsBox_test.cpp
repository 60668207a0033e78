#include "TestSupport.h"
#include "WineTestPrefix.h"

#include "main/TWineSettingsBox.h"
#include "storage/ProgramSettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace testsupport;

namespace {

// "Проверить" tells what running 1C under Wine still lacks, and that nothing
// does once 1C lies in a prefix of this user.
TEST(WineSettingsBox, TheCheckSaysWhatIsMissing)
{
    REQUIRE_WINE();
    ASSERT_FALSE(WineTestPrefix().isEmpty());
    TProgramSettings settings;
    settings.SetPathTo1C(WineStandInPath());
    TWineSettingsBox box(settings);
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
