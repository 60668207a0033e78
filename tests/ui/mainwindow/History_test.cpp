#include "MainWindowFixture.h"

#include "core/engine/history/History.h"
#include "core/program/TAppCore.h"
#include "ui/common/Dialogs.h"
#include "ui/history/THistoryPane.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace testsupport;

namespace {

// Reads the format of the first run of text in the line, counted from 0. The line has to exist and
// hold some text, since an empty block has no fragment.
QTextCharFormat FormatOfLine(THistoryPane& pane, int line)
{
    const QTextBlock block = pane.TextBox().document()->findBlockByNumber(line);
    return block.begin().fragment().charFormat();
}

} // namespace

TEST_F(MainWindowTest, TheHistoryPaneShowsEveryJobLineWithErrorsInBoldRed)
{
    TMainForm& form = Open();
    THistory& history = core_->History();
    history.ShowJobLine(QStringLiteral("09:00:05 [Касса] - Вход в процесс загрузки"), false, {}, {});
    history.ShowJobLine(QStringLiteral("09:00:06 [Касса] - Ошибка! Нет связи"), true, {}, {});
    THistoryPane& pane = form.HistoryPane();
    ASSERT_EVENTUALLY(pane.Lines().size() == 2);
    EXPECT_EQ(pane.Lines()[1], QStringLiteral("09:00:06 [Касса] - Ошибка! Нет связи"));
    EXPECT_EQ(FormatOfLine(pane, 0).foreground().color(), QColor(Qt::black));
    EXPECT_LT(FormatOfLine(pane, 0).fontWeight(), int(QFont::Bold));
    EXPECT_EQ(FormatOfLine(pane, 1).foreground().color(), QColor(Qt::red));
    EXPECT_EQ(FormatOfLine(pane, 1).fontWeight(), int(QFont::Bold));
    EXPECT_TRUE(pane.TextBox().isReadOnly());

    Click(QStringLiteral("ClearHistoryBtn"));
    EXPECT_TRUE(pane.Lines().isEmpty());
}

// A lone line is in the pane as soon as it is shown; the lines right behind
// it are a burst, shown together a moment later, and the next lone line
// after a quiet spell is again at once.
TEST_F(MainWindowTest, ALoneHistoryLineIsShownAtOnceAndABurstTogether)
{
    TMainForm& form = Open();
    THistoryPane& pane = form.HistoryPane();
    THistory& history = core_->History();
    history.ShowJobLine(QStringLiteral("первая"), false, {}, {});
    EXPECT_EQ(pane.Lines(), QStringList{QStringLiteral("первая")});
    for (int i = 0; i < 100; ++i)
        history.ShowJobLine(QStringLiteral("пачка %1").arg(i), false, {}, {});
    EXPECT_EQ(pane.Lines().size(), 1);
    ASSERT_EVENTUALLY(pane.Lines().size() == 101);
    QTest::qWait(THistoryPane::FlushIntervalMs * 3);
    history.ShowJobLine(QStringLiteral("после паузы"), false, {}, {});
    EXPECT_EQ(pane.Lines().last(), QStringLiteral("после паузы"));
}

TEST_F(MainWindowTest, TheHistoryPaneKeepsOnlyTheNewestLines)
{
    TMainForm& form = Open();
    THistoryPane& pane = form.HistoryPane();
    const int total = THistoryPane::HistoryPaneLines + 500;
    // Half before the pane shows them, half after, so both the waiting lines
    // and the shown ones are bounded.
    for (int i = 0; i < total; ++i) {
        Q_EMIT core_->History().LineShown(QStringLiteral("строка %1").arg(i), i % 7 == 0);
        if (i == total / 2)
            pane.Flush();
    }
    pane.Flush();
    const QStringList lines = pane.Lines();
    ASSERT_EQ(lines.size(), THistoryPane::HistoryPaneLines);
    // With 500 lines more than the limit, numbers 0 to 499 are dropped and 500 becomes the oldest
    // one kept.
    EXPECT_EQ(lines.first(), QStringLiteral("строка 500"));
    EXPECT_EQ(lines.last(), QStringLiteral("строка %1").arg(total - 1));
}

// At the bound, a reader who scrolled up keeps seeing the same lines while
// new ones come and the oldest go; one at the end follows the new lines.
TEST_F(MainWindowTest, AHeldScrollPositionKeepsItsLinesAtTheBound)
{
    TMainForm& form = Open();
    THistoryPane& pane = form.HistoryPane();
    int next = 0;
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i, ++next)
            Q_EMIT core_->History().LineShown(QStringLiteral("строка %1").arg(next), false);
        pane.Flush();
    };
    add(THistoryPane::HistoryPaneLines);
    QScrollBar* bar = pane.TextBox().verticalScrollBar();
    const auto shownFirst = [&] { return pane.TextBox().document()->findBlockByNumber(bar->value()).text(); };
    bar->setValue(1000);
    const QString held = shownFirst();
    add(300);
    EXPECT_EQ(shownFirst(), held);
    EXPECT_EQ(bar->value(), 700);

    bar->setValue(bar->maximum());
    add(10);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(pane.Lines().last(), QStringLiteral("строка %1").arg(next - 1));
}

TEST_F(MainWindowTest, SavingTheHistoryWritesRichTextWithItsColours)
{
    TMainForm& form = Open();
    THistory& history = core_->History();
    history.ShowJobLine(QStringLiteral("Вход {1} C:\\1C"), false, {}, {});
    history.ShowJobLine(QStringLiteral("Ошибка! Нет связи"), true, {}, {});
    // Brings the waiting lines into the pane before it is saved.
    form.HistoryPane().Flush();

    // Given without an extension; the file is then looked for under the name with .rtf added.
    const QString chosen = Path(QStringLiteral("история"));
    Dialogs::SetNextFileName(chosen);
    Click(QStringLiteral("SaveHistoryBtn"));
    QFile file(chosen + QStringLiteral(".rtf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the default extension .rtf is added";
    const QByteArray rtf = file.readAll();
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_TRUE(rtf.trimmed().endsWith('}'));
    // Black comes before red in the colour table; the normal line below uses \cf1 and the error
    // line \cf2.
    EXPECT_TRUE(rtf.contains("\\red0\\green0\\blue0;\\red255\\green0\\blue0;"));
    // "Вход" as Unicode escapes, the braces and the backslash escaped.
    EXPECT_TRUE(rtf.contains("{\\cf1 \\u1042?\\u1093?\\u1086?\\u1076? \\{1\\} C:\\\\1C}\\par"));
    EXPECT_TRUE(rtf.contains("{\\cf2\\b \\u1054?"));
    // Escaped braces are text, not groups. Taking "\{" from the opening and "\}" from the closing
    // braces must leave equal numbers, and this is that equation rearranged.
    EXPECT_EQ(rtf.count('{'), rtf.count('}') - rtf.count("\\}") + rtf.count("\\{"));
    EXPECT_TRUE(Dialogs::TakeShownTexts().isEmpty());
}

TEST_F(MainWindowTest, AHistoryFileThatCannotBeWrittenIsReported)
{
    TMainForm& form = Open();
    core_->History().ShowJobLine(QStringLiteral("строка"), false, {}, {});
    // The folder in this path does not exist, so the file cannot be created.
    Dialogs::SetNextFileName(Path(QStringLiteral("нет такой папки/история.rtf")));
    Click(QStringLiteral("SaveHistoryBtn"));
    const QStringList shown = Dialogs::TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Не удалось сохранить историю обмена в файл")));
    (void)form;
}
