/*
 * Turns a refused reply into an exception keeping its text and code.
 */
#include "core/engine/ftp/FtpReply.h"

#include "core/engine/ftp/FtpError.h"

void ThrowRefused(const TFtpReply& reply)
{
    throw TFtpError(reply.Text(), reply.code);
}
