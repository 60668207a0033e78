#pragma once

#include <QString>

// The name an attachment may be saved under: the last path element of the
// name the letter gives ("\" and "/" both separate), trimmed. Empty when
// nothing usable is left (an empty name, ".", "..", control characters), so
// that no letter can write outside the folder it is saved into.
QString SafeAttachmentName(const QString& letterName);
