#pragma once

#include "core/engine/ftp/FtpReply.h"

#include <QString>
#include <optional>

// The size of a remote file as the server tells it, for checking that a
// download is whole. None when the reply does not say it plainly.

// "213 3030"
std::optional<qint64> FtpSizeOfSizeReply(const TFtpReply& reply);
// The "size=" fact of an MLST reply's entry line.
std::optional<qint64> FtpSizeOfMlstReply(const TFtpReply& reply);
// A LIST line of a file, Unix form ("-rw-r--r-- 1 owner group 3030 Jan 01
// 12:00 base.zip") or DOS form ("01-02-27  03:04PM  3030 base.zip").
std::optional<qint64> FtpSizeOfListingLine(const QString& line);
