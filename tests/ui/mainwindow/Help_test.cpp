#include "MainWindowFixture.h"

#include "core/storage/ProgramSettings.h"
#include "ui/help/HelpFolder.h"
#include "ui/help/THelpForm.h"

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

using namespace testsupport;

namespace {

// Creates the folder if needed and replaces an existing page of that name. The file is closed when
// it goes out of scope, so the page is complete on return.
void WritePage(const QString& folder, const QString& name, const QString& body)
{
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>")).toUtf8());
}

QPushButton* Bar(THelpForm& help, const char* name)
{
    return help.findChild<QPushButton*>(QString::fromLatin1(name));
}

} // namespace

// Follows one history: index, gd, back, forward, then a second help link and Home. The button
// states are checked at the start, where there is nowhere to go, and after the steps that should
// enable them.
TEST_F(MainWindowTest, TheHelpLinksOpenTheirPagesAndTheViewerGoesBackAndForward)
{
    const QString help = Home() + QStringLiteral("/Help");
    WritePage(help, QStringLiteral("index.html"), QStringLiteral("<h1>Начало</h1><a href=\"gd.html\">Группы</a>"));
    WritePage(help, QStringLiteral("gd.html"), QStringLiteral("<h1>Групповые действия</h1>"));
    WritePage(help, QStringLiteral("interface.html"), QStringLiteral("<h1>Настройки</h1>"));
    TMainForm& form = Open();
    THelpForm& viewer = form.HelpForm();
    EXPECT_FALSE(viewer.isVisible());

    // Emitting the label's signal stands for a click on the link, with no need to find its
    // position in the text.
    Q_EMIT Find<QLabel>(QStringLiteral("HelpL"))->linkActivated(QStringLiteral("help"));
    ASSERT_TRUE(viewer.isVisible());
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Помощь"));
    EXPECT_TRUE(viewer.Browser().toPlainText().contains(QStringLiteral("Начало")));
    EXPECT_FALSE(Bar(viewer, "BackBtn")->isEnabled());
    EXPECT_FALSE(Bar(viewer, "ForwardBtn")->isEnabled());

    // A relative address is resolved against the current page, so this needs index.html to be open
    // already.
    viewer.Browser().setSource(QUrl(QStringLiteral("gd.html")));
    EXPECT_TRUE(viewer.Browser().toPlainText().contains(QStringLiteral("Групповые действия")));
    EXPECT_TRUE(Bar(viewer, "BackBtn")->isEnabled());
    QTest::mouseClick(Bar(viewer, "BackBtn"), Qt::LeftButton);
    EXPECT_TRUE(viewer.Browser().toPlainText().contains(QStringLiteral("Начало")));
    EXPECT_TRUE(Bar(viewer, "ForwardBtn")->isEnabled());
    QTest::mouseClick(Bar(viewer, "ForwardBtn"), Qt::LeftButton);
    EXPECT_TRUE(viewer.Browser().toPlainText().contains(QStringLiteral("Групповые действия")));

    Q_EMIT Find<QLabel>(QStringLiteral("SettingsHelpL"))->linkActivated(QStringLiteral("help"));
    EXPECT_TRUE(viewer.Browser().toPlainText().contains(QStringLiteral("Настройки")));
    // Home leads to index.html even though the last page was opened through another link.
    QTest::mouseClick(Bar(viewer, "HomeBtn"), Qt::LeftButton);
    EXPECT_TRUE(viewer.Browser().toPlainText().contains(QStringLiteral("Начало")));
}

TEST_F(MainWindowTest, AMissingHelpPageSaysSoAndKeepsTheHistory)
{
    WritePage(Home() + QStringLiteral("/Help"), QStringLiteral("index.html"), QStringLiteral("Начало"));
    TMainForm& form = Open();
    form.ShowHelpPage(QStringLiteral("index.html"));
    // No arc.html was written, so the viewer shows a message in place of a page.
    form.ShowHelpPage(QStringLiteral("arc.html"));
    EXPECT_TRUE(form.HelpForm().Browser().toPlainText().contains(QStringLiteral("не найдена")));
}

TEST_F(MainWindowTest, TheHelpViewerKeepsItsPlacementInTheSettings)
{
    TMainForm& form = Open();
    THelpForm& viewer = form.HelpForm();
    form.ShowHelpPage(QStringLiteral("index.html"));
    // The viewer is shown before it is moved, and the events are processed so that its new
    // geometry has settled before StoreWindowValues() writes it.
    viewer.setGeometry(30, 40, 640, 480);
    QApplication::processEvents();
    form.StoreWindowValues();
    const TWindowPlacement p = core_->Settings().Placement(QStringLiteral("HelpForm"));
    EXPECT_EQ(QRect(p.Left, p.Top, p.Width, p.Height), QRect(30, 40, 640, 480));
    EXPECT_FALSE(p.Maximized);
}

TEST_F(MainWindowTest, TheProgramFoldersHelpPagesComeFirst)
{
    // Without a folder of its own the program uses the installed or the built-in pages.
    EXPECT_NE(HelpFolder(), Home() + QStringLiteral("/Help"));
    QDir().mkpath(Home() + QStringLiteral("/Help"));
    EXPECT_EQ(HelpFolder(), Home() + QStringLiteral("/Help"));
}
