#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <stdexcept>

class TProgramSettings;

// A history file that could not be written. The text is Russian and names the file.
class THistoryError : public std::runtime_error {
public:
    explicit THistoryError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString Message() const { return message_; }

private:
    QString message_;
};

// The history sink: every line a job writes is shown (the pane of the desktop
// mode listens to LineShown; the headless mode echoes to standard output) and,
// with the setting SaveLog, appended to the history files of the day under the
// folder Logs, in the code page of the setting CodePage. Main thread only.
class THistory : public QObject {
    Q_OBJECT
public:
    THistory(const TProgramSettings& settings, const QString& logsFolder, QObject* parent = nullptr);

    // Echo every shown line to standard output, error lines after "!!!";
    // when standard output is the journal, each line after its priority
    // instead (errors, warnings, the rest).
    void SetConsoleEcho(bool on);

    // Files the line (error lines after "!!!") when SaveLog is on, then shows
    // it, in both places as VisibleControls gives it. Never throws, so that it can run inside a call from a job: gives the
    // text of a history file failure, empty when all went well. The line is
    // shown even then. A warning is a line of the program itself that is no
    // error but should stand out in the journal.
    QString ShowJobLine(const QString& line, bool isError, const QString& category,
                        const QString& label, bool isWarning = false);

    // With SaveLog on, appends text to today's day file, to the category file when category is
    // given ("FTP2026-05-04.txt") and to the exchange's file when label is
    // given ("[7] Склад_Опт_2026-05-04.txt"). Every file is tried; throws
    // THistoryError naming the first that failed.
    void AppendHistoryFiles(const QString& text, const QString& category, const QString& label);

Q_SIGNALS:
    void LineShown(const QString& line, bool isError);

private:
    // A label too long for a file name is filed under a shortened one,
    // said once per label.
    void AnnounceShortenedLabel(const QString& label);

    const TProgramSettings& settings_;
    QString logsFolder_;
    bool consoleEcho_ = false;
    QSet<QString> announcedLabels_;
};

// The line as the history shows it: control characters (ESC, NUL, a lone CR,
// DEL, C1 codes, the Unicode line separators) as "\x1B"-style escapes; a line
// break (LF or CR LF) stays one, and a non-empty line after it is indented by
// four blanks, so that no part of a text from outside can pass for a history
// line of its own. Tabs stay.
QString VisibleControls(const QString& line);

// The label with every character that a Windows file name may not hold
// (/ \ : * ? " < > |) replaced by "_".
QString CleanHistoryLabel(const QString& label);

// The label's part of its history file name: CleanHistoryLabel, and for a
// label too long for a file name (an exchange name of thousands of
// characters) its beginning, "~" and eight hex digits of its hash.
QString HistoryLabelFileStem(const QString& label);

// Deletes every file under folder, subfolders included, last written more than
// hours ago (fractional; a file exactly at the limit stays). Folders stay; a
// missing folder is skipped; a file that cannot be deleted waits for the next run.
void DeleteOldFiles(const QString& folder, double hours);
