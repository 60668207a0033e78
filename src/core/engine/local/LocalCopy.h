#pragma once

#include "core/engine/transport/TransportCallbacks.h"
#include "core/engine/transport/TransportResult.h"

#include <QString>
#include <QStringList>

class TJobContext;
struct ExchangeSettings;

// Copies source over target through a temporary file beside target that is
// renamed into place only when complete, so whoever reads target (the
// Configurator, a peer polling the folder) never sees half an archive, and a
// failed copy leaves an existing target as it was. Missing folders of target
// are created. Gives an empty text on success, else the Russian reason.
// With TSourceLinks::Refuse a source that is a symbolic link is not copied
// (a share's writer could point it at any file the program may read).
enum class TSourceLinks { Follow, Refuse };
QString CopyFileReplacing(const QString& source, const QString& target, TSourceLinks links = TSourceLinks::Follow);

// The local copy transport of the receive job. One code: RecLocalFilename is
// copied into RecDir under its own name. Several codes: RecLocalFilename is a
// prefix (a folder ends with "/"), code + "1.zip" is appended, and each copy
// goes to the infobase's "PC" folder under the same name; `fetched` hears of
// each code copied. With RecDelFile the source is deleted after its copy.
// One code whose source is missing while its target is on disk (a run cut off
// after the copy) goes on with that file, as the FTP receive does.
// With one code a source refused (a link, not a regular file) or a failed
// copy ends the job; with several codes they only skip the code.
TReceiveResult LocalReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                            const TFetchedCodeHandler& fetched = {});

// The local copy transport of the send job. One code: SendFile is copied to
// SendLocalFilename. Several codes: each served code's "CP/<code>0.zip" goes
// to SendLocalFilename + code + "0.zip"; `delivered` hears of each code
// copied. With one code a failed copy ends the job.
TSendResult LocalSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                      const TServedCodeTest& served = {}, const TDeliveredCodeHandler& delivered = {});

