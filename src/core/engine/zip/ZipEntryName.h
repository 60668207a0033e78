#pragma once

#include <QByteArray>
#include <QString>

// Entry names inside exchange archives.
//
// Windows peers write "\" between folders; Info-ZIP and 7-Zip write "/".
// Readers accept both; names are handed out in the Windows form ("Inj\docs\a.txt").
//
// Non-ASCII names are written the way 7-Zip on Russian Windows writes them:
// in the legacy DOS code page (CP866) without the UTF-8 flag when every
// character has a place in it, so that Windows peers, their zip components
// and 7-Zip on Windows (through the OEM code page) read them; otherwise in
// UTF-8 with the UTF-8 flag (general purpose bit 11), which Info-ZIP and
// 7-Zip read as it is. Info-ZIP on Linux keeps CP866 names as raw bytes.
//
// On reading, a name with the UTF-8 flag is UTF-8; a name without it is UTF-8
// when its bytes form valid UTF-8 (Info-ZIP on Linux writes such names without
// the flag), else it is in the legacy code page.

inline constexpr const char* DefaultLegacyNameCodePage = "CP866";

struct TEncodedEntryName {
    QByteArray bytes;
    bool utf8 = false; // write with the UTF-8 flag
};

TEncodedEntryName EncodeEntryName(const QString& name, const QByteArray& legacyCodePage = DefaultLegacyNameCodePage);
QString DecodeEntryName(const QByteArray& raw, bool utf8Flag, const QByteArray& legacyCodePage = DefaultLegacyNameCodePage);

// The name with every "/" turned into "\".
QString NormalizeEntryName(const QString& name);
// "Inj\docs\a.txt" -> "Inj\docs\" (empty for a name without folder).
QString EntryPathPart(const QString& name);
// "Inj\docs\a.txt" -> "a.txt".
QString EntryFileName(const QString& name);

// Maps a stored entry name to a path inside targetFolder, or gives an empty
// text when the name would leave it or is not a plain relative path: "..",
// an absolute path ("/x", "\x", "\\server\x"), a drive letter ("C:x") or any
// ":" (alternate data streams), a control character (a NUL, a line break, an
// escape sequence), or nothing left after "." parts.
// "\" and "/" mean the same.
QString SafeExtractPath(const QString& targetFolder, const QString& storedName);

// Why SafeExtractPath refused a name, as the end of a line: "оно содержит
// управляющие символы", "оно содержит символы, недопустимые в имени файла
// Windows" (a ":" that names no drive, "*", "?", ...) or "путь ведёт за
// пределы папки \"<targetFolder>\"".
QString UnsafeNameReason(const QString& targetFolder, const QString& storedName);
