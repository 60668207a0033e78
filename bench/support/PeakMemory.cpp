/*
 * Reads this process's memory figures from Linux's /proc. ResetPeakMemory must come before the
 * work, as it lowers the peak and stores the baseline that PeakGrowthMiB subtracts.
 */
#include "PeakMemory.h"

#include <QFile>

namespace {

double StatusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name = QByteArray(field) + ':';
    // The kernel gives kB, so "VmRSS: 20480 kB" becomes 20. A missing field or file gives 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double gResidentAtReset = 0;

} // namespace

void ResetPeakMemory()
{
    // "5" resets the high-water mark of the resident set (VmHWM).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    gResidentAtReset = StatusMiB("VmRSS");
}

double PeakMemoryMiB()
{
    return StatusMiB("VmHWM");
}

double PeakGrowthMiB()
{
    return PeakMemoryMiB() - gResidentAtReset;
}
