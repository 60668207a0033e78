#pragma once

#include "core/engine/transport/TransportCallbacks.h"

#include <QString>

class TJobContext;

// What a long transfer shows while it runs: the size done of the whole size
// (or the size done while the whole is unknown) and the speed,
// "12,3 МБ из 100,0 МБ, 5,1 МБ/с".
QString TransferStateText(qint64 done, qint64 total, double bytesPerSecond);
// The history line at the end of a long transfer: "Передано 100,0 МБ за 20,0 сек. (5,0 МБ/с)".
QString TransferEndLine(qint64 bytes, qint64 elapsedMs);

// The progress callback of one transfer of the job. Once the transfer has
// run for ShownAfterMs, the job's windows show how far it is, at most every
// ShownEveryMs; its end (done equal to total) clears that and, for such a
// long transfer, writes TransferEndLine into the history. Quick transfers
// show and write nothing.
TTransferProgress JobTransferProgress(TJobContext& job);

inline constexpr int ShownAfterMs = 1000;
inline constexpr int ShownEveryMs = 300;
