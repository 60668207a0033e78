#pragma once

#include "core/engine/contents/FileSnapshots.h"

#include <QList>
#include <QString>
#include <optional>

// The text of "InjFileList.txt": a line per file, "docs\a.txt;05.03.2026 09:01:02;1234",
// lines separated by CR LF with none after the last.
QString FormatReceivedList(const QList<TFileShot>& files);

// One line of it, without its line break; empty when it does not read.
// The date-time and the size are the last two fields, so a ";" inside a
// file name does not break the line. Dates are "dd.MM.yyyy" with
// "HH:mm:ss" (one-digit days, months and hours too); a date alone means
// midnight, as Windows writes that moment.
std::optional<TFileShot> ParseReceivedListLine(const QString& line);

// "05.03.2026 09:01:02"
QString ReceivedListMoment(const QDateTime& moment);
