#pragma once

#include <QString>

class TJobContext;

// The program's history files travel in the exchange archive so that each
// side sees the other's history: "quorvandellogs\" + file name.

// Adds every ".txt" file lying directly in the program's "Logs" folder, with
// its date-time. Without such files the archive is not touched. Throws
// TContentsError when the archive cannot be opened or saved (then it is left
// as it was).
void AttachLogs(TJobContext& job, const QString& archive, const QString& password);

// Takes the peer's history files out of the archive into
// "Logs/<archive file name>/", where AttachLogs never picks them up again.
// A missing archive gives nothing. An entry the password does not open, with
// an unsafe name or that does not extract is an error line; the others go on.
// Throws TContentsError when the archive cannot be opened.
void ExtractLogs(TJobContext& job, const QString& archive, const QString& password);
