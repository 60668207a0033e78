#pragma once

#include <QString>

// Text that came from outside (an entry name of a peer's archive, a letter's
// subject or attachment name) as part of one history line: its CR and LF as
// the escapes "\r" and "\n", so that it cannot break the line and stand as a
// line of its own after the indent (VisibleControls keeps line breaks, for
// the program's own multi-line messages, and escapes the other controls).
QString OneLine(const QString& outside);
