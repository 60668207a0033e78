#pragma once

#include <QString>

// Makes the folders between `root` and `target` (a path below it, as
// SafeExtractPath gives), one at a time, never following a symbolic link
// below `root`: a link planted in the received files (received/Бланки ->
// /elsewhere) must not carry an extracted file out of the folder. `root`
// itself may be a link the administrator set. With `targetIsFolder` the
// target is made too. Empty on success, else the Russian reason.
QString MakeFoldersBeneath(const QString& root, const QString& target, bool targetIsFolder = false);
