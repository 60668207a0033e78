/*
 * Runs nmcli once and turns its output, one connection name per line, into a list; a missing
 * program, a time-out, a crash or a non-zero exit code gives an empty list.
 */
#include "platform/DialUpPhonebook.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int kAnswerTimeoutMs = 5000;

// Terse output escapes ":" and "\" with a backslash.
QString Unescaped(const QString& field)
{
    QString name;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "a\:b" becomes "a:b" and "\\" becomes "\"; a backslash that ends the field has nothing
        // to escape and is kept.
        if (field[i] == u'\\' && i + 1 < field.size())
            ++i;
        name += field[i];
    }
    return name;
}

} // namespace

QStringList DialUpEntryNames()
{
    const QString nmcli = QStandardPaths::findExecutable(QStringLiteral("nmcli"));
    if (nmcli.isEmpty())
        return {};
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(nmcli, {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("NAME"),
                          QStringLiteral("connection"), QStringLiteral("show")});
    // Also false when nmcli could not be started; the kill then has no effect.
    if (!process.waitForFinished(kAnswerTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    QStringList names;
    // The newline after the last name makes split give an empty last piece, which is dropped here.
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n'))
        if (!line.isEmpty())
            names << Unescaped(line);
    return names;
}
