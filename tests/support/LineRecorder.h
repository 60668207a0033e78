#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// The texts of recorded history lines, all of them or only the error lines;
// the recording hosts name their fields differently, hence the member pointers.
template <class Line>
QStringList LineTexts(const QList<Line>& lines, QString Line::*text, bool Line::*isError, bool errorsOnly)
{
    QStringList texts;
    for (const Line& line : lines)
        if (!errorsOnly || line.*isError)
            texts << line.*text;
    return texts;
}

} // namespace testsupport
