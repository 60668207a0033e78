/*
 * Prepares, starts and judges a batch run of the 1C Configurator. A job checks the program and
 * whether an earlier run still works in the infobase, sets up the registry, runs, and passes the
 * number it got to CheckConfiguratorResult. The runs are kept apart by a flock on a file in the
 * infobase folder: the early check takes it for a moment, while RunConfigurator holds it for the
 * whole wait and hands its descriptor to the process it starts.
 */
#include "engine/Configurator.h"

#include "engine/JobContext.h"
#include "engine/ProcessRunner.h"
#include "platform/OneCRegistry.h"
#include "storage/ProgramSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const QString OneCRegistryRoot = QStringLiteral("Software\\1C\\1Cv7\\7.7\\");

namespace {

// The placement 1C reads as "minimised" for its Configurator window.
const QString MinimizedPlacement = QStringLiteral("2,2,-32000,-32002,-1,-1,22,29,790,535");

// A lock on a file in the infobase folder that the Configurator inherits: it
// lasts as long as the Configurator (and whatever it starts) runs, also when
// this program has crashed meanwhile, so a second run never meets it there.
class TInfobaseRunLock {
public:
    explicit TInfobaseRunLock(const QString& folder)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/QuorvandelConfig.lck"));
        // O_CLOEXEC keeps the descriptor out of unrelated programs started meanwhile, which would
        // otherwise prolong the lock. O_NOFOLLOW makes the open fail on a symbolic link, and a
        // failed open leaves the lock neither held nor busy.
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            return;
        int locked;
        // LOCK_NB makes a taken lock fail at once instead of blocking the job; just a call
        // interrupted by a signal is repeated. Each open has its own flock, so two threads of this
        // program exclude each other as well.
        do
            locked = ::flock(fd_, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        held_ = locked == 0;
        // EWOULDBLOCK alone means another holder. Any other error, such as a file system without
        // locks, leaves both flags false.
        busy_ = !held_ && errno == EWOULDBLOCK;
    }
    ~TInfobaseRunLock()
    {
        // Closing does not unlock while a child still has the inherited descriptor: the flock goes
        // with its last copy. An explicit LOCK_UN here would take it from a running Configurator.
        if (fd_ >= 0)
            ::close(fd_);
    }
    TInfobaseRunLock(const TInfobaseRunLock&) = delete;
    TInfobaseRunLock& operator=(const TInfobaseRunLock&) = delete;

    // Another run holds it. A folder where no lock can be made (read-only,
    // a share without locks) does not count as busy: the run goes on unguarded.
    bool Busy() const { return busy_; }
    // -1 tells the process runner that there is no lock to pass on.
    int Descriptor() const { return held_ ? fd_ : -1; }

private:
    int fd_ = -1;
    bool held_ = false;
    bool busy_ = false;
};

void WriteConfiguratorBusyLine(TJobContext& job)
{
    job.WriteLog(QStringLiteral("Ошибка! В ИБ ещё работает конфигуратор, запущенный программой раньше; "
                                "новый запуск отменён, ИБ занята."),
                 true);
}

} // namespace

QString InfobaseTitleForFolder(const QString& folder)
{
    QString title = folder;
    title.replace(u'/', u'_');
    // A backslash would split the title into nested registry keys.
    title.replace(u'\\', u'_');
    return title;
}

void PrepareOneCRegistry(TJobContext& job, const QString& folder, TConfiguratorVariant variant)
{
    TOneCRegistry registry = TOneCRegistry::ForProgram();
    const QString titles = OneCRegistryRoot + QStringLiteral("Titles");
    registry.CreateKey(titles);
    // The value name is the folder with a slash at its end, so "/base/Shop" is looked up as
    // "/base/Shop/". An empty title counts as not registered.
    const QString titleName = folder + u'/';
    QString title = registry.StringValue(titles, titleName).value_or(QString());
    if (title.isEmpty()) {
        job.WriteLog(QStringLiteral("Создаем новую ИБ, т.к. по данному пути нет зарегестрированных ИБ"));
        title = InfobaseTitleForFolder(folder);
        registry.SetString(titles, titleName, title);
    }
    // The title becomes one level of the key path, which is why a new one must hold no backslash.
    // The path ends in a backslash so that subkey names can be appended directly.
    const QString config = OneCRegistryRoot + title + QStringLiteral("\\Config\\");
    if (variant != TConfiguratorVariant::Archive) {
        registry.SetString(OneCRegistryRoot + QStringLiteral("Options\\TIPOTHDAYGLB"),
                           QStringLiteral("TipOfTheDayGlobal"), QStringLiteral("0"));
        registry.SetInteger(config + QStringLiteral("TipOfTheDay"), QStringLiteral("ShowInStart"), 0);
    }
    const QString windows = config + QStringLiteral("Windows");
    if (job.Settings().MinimizeConf() && registry.KeyExists(windows))
        registry.SetString(windows, QStringLiteral("Конфигуратор"), MinimizedPlacement);
}

QString QuoteArgument(const QString& value)
{
    QString quoted = value;
    // Three quotes in a row are one literal quote to QProcess::splitCommand.
    quoted.replace(u'"', QStringLiteral("\"\"\""));
    // The value a"b becomes "a"""b", which splitCommand turns back into a"b as part of one
    // argument.
    return u'"' + quoted + u'"';
}

QString ConfiguratorCommandLine(const QString& folder, const QString& user, const QString& password,
                                const QString& parameterFile)
{
    // The switches stand directly before the opening quote, so /D"/my base" is split into the
    // single argument /D/my base.
    return QStringLiteral("CONFIG /D") + QuoteArgument(folder) + QStringLiteral(" /N") + QuoteArgument(user)
           + QStringLiteral(" /P") + QuoteArgument(password) + QStringLiteral(" /@")
           + QuoteArgument(parameterFile);
}

bool CheckOneCProgram(TJobContext& job, const QString& category)
{
    if (QFileInfo(job.Settings().PathTo1C()).isFile())
        return true;
    job.WriteLog(QStringLiteral("Ошибка! 1С не найдено!"), true, category);
    return false;
}

bool CheckNoConfiguratorRunning(TJobContext& job, const QString& folder)
{
    // The lock is a temporary, released at the end of this condition. The answer holds for that
    // moment, so RunConfigurator tests again.
    if (!TInfobaseRunLock(folder).Busy())
        return true;
    WriteConfiguratorBusyLine(job);
    return false;
}

int RunConfigurator(TJobContext& job, const QString& folder, const QString& user,
                    const QString& password, const QString& parameterFile, int timeoutMinutes)
{
    // A named object, because the lock must last until the wait returns; a temporary would release
    // it before the program starts.
    const TInfobaseRunLock lock(folder);
    if (lock.Busy())
        return ConfiguratorBusy;
    return RunArgumentsAndWait(job.Settings().PathTo1C(),
                               QProcess::splitCommand(ConfiguratorCommandLine(folder, user, password, parameterFile)),
                               QString(), timeoutMinutes, ShowHidden, lock.Descriptor());
}

bool CheckConfiguratorResult(TJobContext& job, TConfiguratorVariant variant, int result)
{
    if (result == 0)
        return true;
    if (result == ConfiguratorBusy) {
        WriteConfiguratorBusyLine(job);
        return false;
    }
    // The remaining non-zero results end here, so a failed start (-1) and a time-out (1) read in
    // the history like an error exit of 1C itself.
    job.WriteLog(variant == TConfiguratorVariant::Receive ? QStringLiteral("Ошибка! Автоообмен завершен с ошибкой.")
                                                          : QStringLiteral("Ошибка! 1С завершила работу с ошибкой."),
                 true);
    return false;
}
