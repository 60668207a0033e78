#pragma once

#include "LineRecorder.h"
#include "core/engine/history/History.h"
#include "core/engine/jobs/JobHost.h"
#include "core/engine/jobs/RunLists.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/Moment.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/SettingsDatabase.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

class QThread;

namespace testsupport {

// The owner of the shared state as the jobs see it, with a real settings
// database (folder/bases.db), real run lists and a real history (folder/Logs);
// it records what the jobs ask of the main thread: the lines as the history
// shows them ("14:05:31[Склад] - text"), the balloons, the sounds and the
// posted messages.
class TRecordingJobHost : public QObject, public TJobHost {
public:
    struct TBalloon {
        QString Text;
        QString Title;
        int Timeout = 0;
        TBalloonKind Kind = TBalloonKind::None;

        friend bool operator==(const TBalloon&, const TBalloon&) = default;
        friend void PrintTo(const TBalloon& b, std::ostream* os)
        {
            *os << '"' << b.Title.toStdString() << "\" \"" << b.Text.toStdString() << "\" " << b.Timeout << " ms, kind "
                << int(b.Kind);
        }
    };

    explicit TRecordingJobHost(const QString& folder);

    QObject* MainThreadObject() override { return this; }
    TRunLists& RunLists() override;
    THistory& History() override { return history; }
    void ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind) override;
    void PlaySoundFile(const QString& path) override;
    const TProgramSettings& Settings() const override { return settings; }
    TSettingsDatabase& Database() override { return database; }
    void PostJobMessage(int message) override;

    // The messages posted so far, from any thread.
    QList<int> Messages() const;
    // Adds an exchange with a name and a base code and gives its id.
    int AddExchange(const QString& name, const QString& baseCode = QStringLiteral("CB"));
    TMoment Stamp(int exchangeId, const QString& column);

    TProgramSettings settings;
    TSettingsDatabase database;
    TRunLists lists;
    THistory history;
    TLineRecorder lines;
    QList<TBalloon> balloons;
    QStringList sounds;
    // Set when a main-thread-only part was touched from another thread.
    bool touchedOffMainThread = false;

private:
    void NoteThread();

    mutable QMutex messagesMutex_;
    QList<int> messages_;
};

// The text of a shown line without the time and the job's name before "] - ".
QString WithoutTimeAndName(const QString& shown);
QStringList WithoutTimeAndName(const QStringList& shown);

// Starts the threads (each deletes itself when it ends) and runs the main
// thread's event loop until every one of them has ended. False after limitMs.
bool RunToEnd(const QList<QThread*>& threads, int limitMs = 60000);
// Runs the main thread's event loop, asking done every pollMs, until it
// holds. False after limitMs.
bool RunEventsUntil(const std::function<bool()>& done, int limitMs, int pollMs = 10);

} // namespace testsupport
