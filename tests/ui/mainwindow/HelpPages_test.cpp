#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

// The help pages tell the truth about the program: every history line a page
// quotes is one the program can write, and every link leads somewhere. The
// pages quote a history line in a table cell of class "err" (an error line)
// or "line" (any other), one line per <br>; "…" stands for what the program
// fills in. The checks hold for whatever pages the folder has.

namespace {

const QString kHelp = QStringLiteral(QUORVANDEL_SOURCE_DIR "/help");

QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList HelpPages()
{
    return QDir(kHelp).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
}

QString PlainText(QString html)
{
    html.replace(QRegularExpression(QStringLiteral("<br\\s*/?>")), QStringLiteral("\n"));
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    html.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    html.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return html.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The history lines quoted by a page.
QStringList QuotedLines(const QString& page)
{
    static const QRegularExpression cell(QStringLiteral("<td class=\"(?:err|line)\">(.*?)</td>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QStringList lines;
    for (const QRegularExpressionMatch& m : cell.globalMatch(ReadText(QDir(kHelp).filePath(page))))
        for (const QString& line : PlainText(m.captured(1)).split(u'\n'))
            if (!line.trimmed().isEmpty())
                lines << line.simplified();
    return lines;
}

// The text literals of the program below its windows, which writes the history:
// adjacent literals joined, escapes read. The connection checks of the
// dialogs and the windows write no history lines; they are left out.
QStringList EngineLiterals()
{
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\"((?:\\s*\"(?:[^\"\\\\\\n]|\\\\.)*\")*)"));
    static const QRegularExpression piece(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    QStringList literals;
    for (const char* root : {"/src/app", "/src/core", "/src/platform"}) {
        QDirIterator files(QStringLiteral(QUORVANDEL_SOURCE_DIR) + QLatin1String(root), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith(QStringLiteral("/ConnectionCheck.cpp")))
                continue;
            const QString source = ReadText(path);
            for (const QRegularExpressionMatch& m : literal.globalMatch(source)) {
                QString joined;
                for (const QRegularExpressionMatch& p : piece.globalMatch(m.captured(0)))
                    joined += p.captured(1);
                joined.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"),
                                                                                      QStringLiteral("\\"));
                literals << joined.simplified();
            }
        }
    }
    return literals;
}

// A quoted line is one the program writes when each of its fixed parts (the
// text between "…") stands in a literal of the engine, in one literal or in
// the literals of one expression ("Путь (" + path + ") не найден").
bool ProgramWrites(const QString& line, const QStringList& literals)
{
    for (const QString& part : line.split(QChar(0x2026))) {
        const QString fixed = part.trimmed();
        if (fixed.isEmpty())
            continue;
        if (!std::any_of(literals.begin(), literals.end(), [&](const QString& l) { return l.contains(fixed); }))
            return false;
    }
    return true;
}

} // namespace

TEST(HelpPagesTest, EveryQuotedHistoryLineIsOneTheProgramWrites)
{
    const QStringList literals = EngineLiterals();
    ASSERT_GT(literals.size(), 500);
    int quoted = 0;
    for (const QString& page : HelpPages()) {
        for (const QString& line : QuotedLines(page)) {
            ++quoted;
            EXPECT_TRUE(ProgramWrites(line, literals)) << page.toStdString() << ": " << line.toStdString();
        }
    }
    // The check itself sees the lines: the pages quote dozens of them.
    EXPECT_GT(quoted, 20);
}

// A fixed part that no literal holds is caught: the check is no formality.
TEST(HelpPagesTest, ALineTheProgramNeverWritesIsCaught)
{
    const QStringList literals = EngineLiterals();
    EXPECT_FALSE(ProgramWrites(QStringLiteral("Ошибка! Такой строки программа не пишет … никогда."), literals));
    EXPECT_TRUE(ProgramWrites(QStringLiteral("Выполняем команду \"…\"..."), literals));
}

TEST(HelpPagesTest, EveryLinkResolves)
{
    static const QRegularExpression link(QStringLiteral("href=\"([^\"]*)\""));
    static const QRegularExpression target(QStringLiteral("(?:id|name)=\"([^\"]*)\""));
    const QStringList pages = HelpPages();
    ASSERT_FALSE(pages.isEmpty());
    int links = 0;
    for (const QString& page : pages) {
        for (const QRegularExpressionMatch& m : link.globalMatch(ReadText(QDir(kHelp).filePath(page)))) {
            const QString href = m.captured(1);
            if (href.startsWith(QStringLiteral("http://")) || href.startsWith(QStringLiteral("https://")) ||
                href.startsWith(QStringLiteral("mailto:")))
                continue;
            ++links;
            SCOPED_TRACE(page.toStdString() + " -> " + href.toStdString());
            const QString file = href.section(u'#', 0, 0);
            const QString anchor = href.section(u'#', 1);
            const QString targetPage = file.isEmpty() ? page : file;
            ASSERT_TRUE(QFile::exists(QDir(kHelp).filePath(targetPage)));
            if (anchor.isEmpty())
                continue;
            QSet<QString> anchors;
            for (const QRegularExpressionMatch& a : target.globalMatch(ReadText(QDir(kHelp).filePath(targetPage))))
                anchors.insert(a.captured(1));
            EXPECT_TRUE(anchors.contains(anchor));
        }
    }
    EXPECT_GT(links, 10);
}
