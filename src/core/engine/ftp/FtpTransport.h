#pragma once

#include "core/engine/ftp/FtpSettings.h"
#include "core/engine/transport/TransportCallbacks.h"
#include "core/engine/transport/TransportResult.h"

#include <QString>
#include <QStringList>
#include <functional>

class TJobContext;
struct ExchangeSettings;
struct ArchiveTask;

// Client settings from the receive columns, the send columns or an archive task.
TFtpSettings ReceiveFtpSettings(const ExchangeSettings& exchange);
TFtpSettings SendFtpSettings(const ExchangeSettings& exchange);
TFtpSettings ArchiveFtpSettings(const ArchiveTask& task);

// The receive and send jobs wait this long for each reply or piece of data.
constexpr int kJobFtpReadTimeoutMs = 20000;

struct TFtpTimeouts {
    int connectMs = 30000;
    int readMs = kJobFtpReadTimeoutMs;
};

// The FTP transport step of the receive job: downloads the archive of each
// code of `codes` (the job's code list, in order) from the server of the
// receive columns. Connecting and the one code's download end the job when
// they fail; a file absent from the server does not. The caller hangs up the
// dial-up connection afterwards.
TReceiveResult FtpReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                          const TFetchedCodeHandler& fetched = {}, const TFtpTimeouts& timeouts = {});

// The FTP transport step of the send job: uploads the outgoing archive of
// each served code; `delivered` hears of each code uploaded. Connecting and
// the one code's upload end the job when they fail.
TSendResult FtpSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                    const TServedCodeTest& served = {}, const TFtpTimeouts& timeouts = {},
                    const TDeliveredCodeHandler& delivered = {});

// The archive job's upload of a dump: `target` goes to FTPFile followed by
// its file name, with the client's default time-outs unless told otherwise.
// True when the upload succeeded.
bool FtpArchiveUpload(TJobContext& job, const ArchiveTask& task, const QString& target,
                      const TFtpTimeouts& timeouts = {TFtpSettings().connectTimeoutMs, TFtpSettings().readTimeoutMs});
