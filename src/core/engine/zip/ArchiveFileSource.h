#pragma once

#include <QString>

#include <zip.h>

class TArchiveFileSource;

// The archive file as libzip reads and rewrites it. It is read where it is;
// a rewrite goes to a TDurableFile beside it, so that the new archive is
// fsynced and its size checked before it replaces the old one (libzip's own
// file source renames an unsynced temporary), a failure keeps the old
// archive, and a rewrite killed midway leaves a staging file that
// RemoveStaleTemporaryFiles recognises. An archive left without entries is
// removed, as libzip's own source does.
//
// libzip owns the source from zip_open_from_source on. The returned context
// lives as long as the source: the archive's zip_close or zip_discard ends it.
zip_source_t* NewArchiveFileSource(const QString& path, TArchiveFileSource** context, zip_error_t* error);

// The Russian reason of the last failed write or rename, naming the archive;
// empty when none failed.
QString ArchiveWriteError(const TArchiveFileSource* context);
