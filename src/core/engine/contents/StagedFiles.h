#pragma once

#include <QList>
#include <QString>

class TZipArchive;
struct TZipEntry;

// The files one archive brings, written beside their targets under temporary
// names and put into place together: flushed to disk with one call for the
// whole file system (instead of one wait per file), then renamed over their
// targets and flushed again. A target is never left half-written, and a
// crash leaves either the old file or the whole new one. Temporary files
// not put into place are removed when the object goes.
class TStagedFiles {
public:
    TStagedFiles() = default;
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
    struct TStaged {
        QString temporary;
        QString target;
    };
    QList<TStaged> staged_;
};
