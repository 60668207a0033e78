/*
 * Throws a server reply as an exception, its lines joined by blanks.
 */
#include "engine/ftp/FtpReply.h"

#include "engine/ftp/FtpError.h"

void ThrowRefused(const TFtpReply& reply)
{
    throw TFtpError(reply.Text(), reply.code);
}
