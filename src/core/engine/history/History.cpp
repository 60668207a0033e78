/*
 * Takes the lines of a job, makes their control characters visible, and passes them to the day's
 * files, to standard output if asked, and to listeners of a signal. File trouble is turned into a
 * returned text, so showing a line goes on without its file. The same code derives file names from
 * exchange labels, shortening long ones, and removes files past a given age.
 */
#include "core/engine/history/History.h"

#include "core/storage/ProgramSettings.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/JournalStream.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const QString ErrorMark = QStringLiteral("!!!");
// A file name holds at most 255 bytes; the label's part leaves room for
// "_2026-05-04.txt" and a category prefix.
constexpr qsizetype kMaxHistoryLabelBytes = 200;

QString DateText(const QDate& day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// Gives the failure text, empty when the line was written.
QString AppendLine(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists, so it can run before every line.
    if (!QDir().mkpath(folder))
        return QStringLiteral("Ошибка! Не удается создать папку истории \"%1\"").arg(folder);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("Ошибка! Не удается открыть файл истории \"%1\": %2")
            .arg(path, file.errorString());
    // QFile buffers its writes, so a full disk may show up only at the flush; without it the
    // failure would go unreported.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return QStringLiteral("Ошибка! Не удается записать в файл истории \"%1\": %2")
            .arg(path, file.errorString());
    return {};
}

bool IsLineBreakAt(const QString& text, qsizetype i)
{
    return i < text.size() && (text[i] == u'\n' || text[i] == u'\r');
}

// Into the journal each line goes with its priority instead of the mark.
void EchoToStandardOutput(const QString& line, bool isError, bool isWarning)
{
    const TJournalPriority priority = isError     ? TJournalPriority::Error
                                      : isWarning ? TJournalPriority::Warning
                                                  : TJournalPriority::Info;
    const QByteArray prefix = JournalPrefix(STDOUT_FILENO, priority);
    // An empty prefix means that no priority is sent, so the mark has to show the error instead.
    const QString mark = isError && prefix.isEmpty() ? ErrorMark : QString();
    const QByteArray out = prefix + (mark + line + u'\n').toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // Flushed per line, so that a reader of a pipe sees it at once.
    std::fflush(stdout);
}

} // namespace

THistory::THistory(const TProgramSettings& settings, const QString& logsFolder, QObject* parent)
    : QObject(parent), settings_(settings), logsFolder_(logsFolder)
{
}

void THistory::SetConsoleEcho(bool on)
{
    consoleEcho_ = on;
}

QString VisibleControls(const QString& line)
{
    static const QString Indent = QStringLiteral("    ");
    QString shown;
    shown.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        const bool crlf = c == u'\r' && i + 1 < line.size() && line[i + 1] == u'\n';
        if (c == u'\n' || crlf) {
            shown += crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
            // Steps over the LF of a CR LF pair, which would otherwise be taken for a second line
            // break.
            i += crlf ? 1 : 0;
            // Blank lines and a break at the end get no indent: "a\n\nb" becomes "a\n\n    b".
            if (i + 1 < line.size() && !IsLineBreakAt(line, i + 1))
                shown += Indent;
        } else if (c == u'\t') {
            shown += QChar(c);
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            // Padded to two digits, so 7 becomes "\x07" and ESC "\x1B".
            shown += QStringLiteral("\\x") + QString::number(uint(c), 16).toUpper().rightJustified(2, u'0');
        } else if (c == 0x2028 || c == 0x2029) {
            shown += QStringLiteral("\\u") + QString::number(uint(c), 16).toUpper();
        } else {
            shown += QChar(c);
        }
    }
    return shown;
}

QString THistory::ShowJobLine(const QString& rawLine, bool isError, const QString& category,
                              const QString& label, bool isWarning)
{
    // Every line passes here: names and texts from archives and letters in it
    // cannot forge lines of the history files that travel to the peers.
    const QString line = VisibleControls(rawLine);
    // Comes first, so that the notice about the shortened name stands before the first line filed
    // under it.
    AnnounceShortenedLabel(label);
    QString failure;
    try {
        AppendHistoryFiles(isError ? ErrorMark + line : line, category, label);
    } catch (const THistoryError& e) {
        // Kept until the end, because the echo and the signal must still happen.
        failure = e.Message();
    }
    if (consoleEcho_)
        EchoToStandardOutput(line, isError, isWarning);
    Q_EMIT LineShown(line, isError);
    return failure;
}

void THistory::AppendHistoryFiles(const QString& text, const QString& category,
                                  const QString& label)
{
    if (!settings_.SaveLog())
        return;
    const QString day = DateText(Clock().Now().date()) + QStringLiteral(".txt");
    // The files travel in archives to Windows peers: their code page, CR LF.
    const QByteArray bytes = EncodeText(text + QStringLiteral("\r\n"), settings_.CodePage());
    QStringList paths;
    if (!category.isEmpty())
        paths << category + day;
    // Category "FTP" gives "FTP2026-05-04.txt", while a label is joined to the day with "_".
    if (!label.isEmpty())
        paths << HistoryLabelFileStem(label) + u'_' + day;
    paths << day;
    QString firstFailure;
    for (const QString& name : paths) {
        const QString failure = AppendLine(QDir(logsFolder_).filePath(name), bytes);
        // Later failures are dropped, but the loop still tries the remaining files.
        if (firstFailure.isEmpty())
            firstFailure = failure;
    }
    if (!firstFailure.isEmpty())
        throw THistoryError(firstFailure);
}

void THistory::AnnounceShortenedLabel(const QString& label)
{
    if (label.isEmpty() || !settings_.SaveLog() || announcedLabels_.contains(label))
        return;
    const QString stem = HistoryLabelFileStem(label);
    // Equal names mean that nothing was cut. Such labels are not remembered and are compared again
    // next time.
    if (stem == CleanHistoryLabel(label))
        return;
    // Must precede ShowJobLine, which calls this method again with the same label; otherwise the
    // two would recurse without end.
    announcedLabels_.insert(label);
    ShowJobLine(QStringLiteral("Имя обмена слишком длинное для имени файла: его история пишется в файлы \"%1_<дата>.txt\"")
                    .arg(stem),
                false, QString(), label);
}

QString HistoryLabelFileStem(const QString& label)
{
    const QString cleaned = CleanHistoryLabel(label);
    if (cleaned.toUtf8().size() <= kMaxHistoryLabelBytes)
        return cleaned;
    // Cut at a whole character, and told apart from other long names that
    // begin alike by a hash of the whole.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(label.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    QString cut = cleaned;
    // Counts UTF-8 bytes: 200 less 8 for the hash and 1 for "~" leaves 191. A label of 150
    // Cyrillic letters (300 bytes) is cut to 95 letters, 199 bytes in all.
    while (cut.toUtf8().size() > kMaxHistoryLabelBytes - hash.size() - 1 || (!cut.isEmpty() && cut.back().isHighSurrogate()))
        cut.chop(1);
    return cut + u'~' + hash;
}

QString CleanHistoryLabel(const QString& label)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString cleaned = label;
    for (QChar& c : cleaned)
        if (forbidden.contains(c))
            c = u'_';
    return cleaned;
}

void DeleteOldFiles(const QString& folder, double hours)
{
    if (!QFileInfo(folder).isDir())
        return;
    // Read once, so all files are measured against the same moment.
    const QDateTime now = Clock().Now();
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        // Milliseconds to hours: 5400000 gives 1.5. A file dated in the future gets a negative
        // age.
        const double ageHours = double(file.lastModified().msecsTo(now)) / 3600000.0;
        if (ageHours > hours)
            QFile::remove(file.filePath());
    }
}
