/*
 * Gathers the log lines that engine code writes to its job context, so that a test can compare
 * them with the lines it expects. The lines stay in memory in the order they came, with their
 * error flag and category.
 */
#pragma once

#include "engine/JobContext.h"
#include "storage/ProgramSettings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <ostream>

// One history line as a job wrote it.
struct TJobLine {
    QString text;
    bool isError = false;
    QString category;

    friend bool operator==(const TJobLine&, const TJobLine&) = default;
};

// GoogleTest finds this function by its name and argument type and uses it to print a failed
// comparison as readable text. An error line of category FTP reads [error] [FTP] and then the
// text.
inline void PrintTo(const TJobLine& line, std::ostream* os)
{
    *os << (line.isError ? "[error] " : "") << "[" << line.category.toStdString() << "] " << line.text.toStdString();
}

// A job context that keeps the lines it is given.
class TRecordingJob : public TJobContext {
public:
    explicit TRecordingJob(bool detailed = true) : detailed_(detailed) {}

    void WriteLog(const QString& text, bool isError, const QString& category) override
    {
        lines.append({text, isError, category});
    }
    bool Detailed() const override { return detailed_; }
    const TProgramSettings& Settings() const override { return settings_; }

    QStringList Texts() const
    {
        QStringList texts;
        for (const TJobLine& line : lines)
            texts << line.text;
        return texts;
    }

    QList<TJobLine> lines;

private:
    bool detailed_;
    TProgramSettings settings_;
};
