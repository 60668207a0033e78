#pragma once

#include <QString>

// File-name mask as users type it in exclusion lists and entry searches:
// "*" any run of characters (separators included, so "Inj\*.txt" reaches into
// subfolders), "?" exactly one character, "[abc]", "[a-z]" and "[!a-z]" (also
// "[^a-z]") one character of (or not of) a set. Letter case is ignored,
// Cyrillic included, and "\" and "/" count as the same character, so masks
// written for Windows names match names stored with either separator.
// The mask covers the whole name: "*.*" needs a dot. A set left open ("[ab")
// matches nothing.
bool MatchesMask(const QString& name, const QString& mask);
