#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class TDurableFile;
class TZipArchive;
struct TZipEntry;

// The files one archive brings, written beside their targets under temporary
// names and put into place together: flushed to disk with one call per file
// system (instead of one wait per file), then renamed over their targets. A
// target is never left half-written: a short write, a full disk or a flush
// the kernel reports as failed keeps the old file. Temporary files not put
// into place are removed when the object goes; those a killed run left are
// removed by RemoveStaleTemporaryFiles (DurableFile.h) at the next run.
class TStagedFiles {
public:
    TStagedFiles();
    ~TStagedFiles();
    TStagedFiles(const TStagedFiles&) = delete;
    TStagedFiles& operator=(const TStagedFiles&) = delete;

    // Extracts the entry into a temporary file beside target (missing folders
    // are made) with the entry's date-time. False with the reason in error.
    bool Stage(TZipArchive& zip, const TZipEntry& entry, const QString& target, QString& error);

    struct TPlaced {
        int stage = 0;   // the order of its Stage() call among the successful ones
        QString target;
        QString error;   // empty: the file is in place
    };
    // Puts every staged file into place, in the order staged.
    QList<TPlaced> PutInPlace();

private:
    std::vector<std::unique_ptr<TDurableFile>> staged_;
};
