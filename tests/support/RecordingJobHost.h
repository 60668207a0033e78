#pragma once

#include "engine/History.h"
#include "engine/JobHost.h"
#include "engine/JobThread.h"
#include "engine/RunLists.h"
#include "storage/ExchangeSettings.h"
#include "storage/ProgramSettings.h"
#include "storage/SettingsDatabase.h"

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <functional>

// The owner of the shared state as the jobs see it, with a real settings
// database, real run lists and a real history under a sandbox folder; it
// records what the jobs ask of the main thread.
class TJobTestHost : public QObject, public TJobHost {
public:
    explicit TJobTestHost(const QString& folder);

    QObject* MainThreadObject() override { return this; }
    TRunLists& RunLists() override;
    THistory& History() override { return history; }
    void ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind) override;
    void PlaySoundFile(const QString& path) override;
    const TProgramSettings& Settings() const override { return settings; }
    TSettingsDatabase& Database() override { return database; }
    void PostJobMessage(int message) override;

    // Adds an exchange and gives its id.
    int AddExchange(const QString& name, const QString& eventList = QString());
    QList<int> Messages();

    TProgramSettings settings;
    TSettingsDatabase database;
    TRunLists lists;
    THistory history;
    // Lines as shown, and whether each was an error.
    QStringList lines;
    QList<bool> errorFlags;
    QStringList balloons;
    QStringList sounds;
    // Set when a main-thread-only part was touched from another thread.
    bool touchedOffMainThread = false;

private:
    QMutex messagesMutex_;
    QList<int> messages_;
};

// A job whose own steps are given by the test.
class TScriptedJob : public TJobThread {
public:
    using TWork = std::function<bool(TScriptedJob&, const ExchangeSettings&)>;

    TScriptedJob(TJobHost& host, TJobDirection direction, int exchangeId, int scheduleEntryId,
                 bool closeAfter, TWork work);

    template <class Call>
    auto OnMainThreadForTest(Call&& call)
    {
        return OnMainThread(std::forward<Call>(call));
    }

    // Counts the calls of WriteRunStamps in the host-wide counter; each writes
    // the stamp LastDoRead as day 1.
    static int StampsWritten();
    static void ResetStamps();

protected:
    bool Work(const ExchangeSettings& exchange) override;
    void WriteRunStamps(const ExchangeSettings& exchange) override;

private:
    TWork work_;
};

// Starts the jobs and runs the main thread's event loop until every one of them
// has ended and deleted itself. False after a minute.
bool RunToEnd(const QList<TJobThread*>& jobs);

// A small executable shell script in folder.
QString WriteScript(const QString& path, const QByteArray& body);
