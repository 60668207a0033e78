#pragma once

#include "core/engine/jobs/JobThread.h"
#include "core/engine/transport/TransportCallbacks.h"

#include <QString>
#include <QStringList>

// The send job ("Выгрузка"): runs the Configurator so that it writes the
// outgoing exchange archive of each peer (unless the receive before it in a
// merged run already did), adds the program's logs, injected files and the
// list of files received, and delivers the archives by mail, FTP or a local
// copy. Serving only received codes, it leaves out the peers the receive
// before it fetched nothing from.
class TSendThread : public TJobThread {
    Q_OBJECT
public:
    TSendThread(TJobHost& host, int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool mergedRun,
                bool closeAfter);

protected:
    bool Work(const ExchangeSettings& exchange) override;
    void WriteRunStamps(const ExchangeSettings& exchange) override;

private:
    // The codes that take part, in list order.
    QStringList ServedCodes(const QStringList& codes);
    bool WriteOutgoingData(const ExchangeSettings& exchange, const QStringList& codes, const QStringList& served);
    bool CheckOutgoingFiles(const QStringList& files);
    void AddArchiveExtras(const ExchangeSettings& exchange, const QStringList& files);
    bool DeliverArchives(const ExchangeSettings& exchange, const QStringList& codes, const QStringList& served);

    const bool onlyReceivedCodes_;
    const bool mergedRun_;
};
