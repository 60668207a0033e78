#pragma once

#include <QString>

// Size texts for history lines; both are empty when the file does not exist.
// The size in whole kilobytes: "12 КБайт".
QString FileSizeText(const QString& path);
// Small files in bytes ("4800 Байт", up to 5000 bytes), larger ones in whole
// kilobytes ("12 КБайт").
QString FormatFileSize(const QString& path);
