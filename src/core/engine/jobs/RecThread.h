#pragma once

#include "core/engine/jobs/JobThread.h"
#include "core/storage/Moment.h"

#include <QString>
#include <QStringList>

// The receive job ("Загрузка"): fetches each peer's exchange archive by mail,
// FTP or a local copy, checks that it is new, takes out the logs and files
// packed into it, frees the infobase when the load needs it to itself, and
// runs the Configurator so that it loads the data. In a merged run the same
// Configurator run also writes the outgoing data.
class TRecThread : public TJobThread {
    Q_OBJECT
public:
    TRecThread(TJobHost& host, int exchangeId, int scheduleEntryId, bool mergedRun, bool closeAfter);

protected:
    bool Work(const ExchangeSettings& exchange) override;
    void WriteRunStamps(const ExchangeSettings& exchange) override;

private:
    bool FetchArchives(const ExchangeSettings& exchange, const QStringList& codes, QString& exchangeFile);
    void KeepTrackOfMailArchive(const ExchangeSettings& exchange, QString& exchangeFile);
    bool CheckArchiveAge(const ExchangeSettings& exchange, QString& exchangeFile);
    void ExtractAttachedLogs(const ExchangeSettings& exchange, const QStringList& codes, QString& exchangeFile);
    void ExtractInjectedContents(const ExchangeSettings& exchange, const QStringList& codes, QString& exchangeFile);
    QString WriteReceiveParameterFile(const ExchangeSettings& exchange, bool configurationFound);
    void RecordFetchedCode(const QString& code);

    const bool mergedRun_;
    // The first entry's date of the archive the age test passed; day 0 when
    // the test did not run, so that turning it on later accepts any archive.
    TMoment archiveDate_;
};
