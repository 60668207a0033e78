#pragma once

#include <QString>

// Empties the work folder "TempFiles" left by an earlier run: everything in
// it goes, then it is made anew, empty and private. Whatever cannot be
// deleted is left; start-up goes on. A symbolic link in its place is removed
// as a link, never followed.
void EmptyTempFiles(const QString& folder);
