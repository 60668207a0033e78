/*
 * Keeps the program settings in memory behind a read-write lock and merges them with an ini file.
 * The table kMainKeys ties each key of "Main" to a member, and ReadMainKey, KeyText and CopyKey
 * work through that table. Three states are shared: values_ is live, base_ is what the file last
 * held, and readFile_ is its lines. Read and Write compare live and base texts to tell the user's
 * changes from edits made in the file. Window placements, column widths and the history height
 * take a separate path, governed by windowKeysSet_.
 */
#include "core/storage/ProgramSettings.h"

#include "core/storage/PasswordHash.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QReadLocker>
#include <QRegularExpression>
#include <QWriteLocker>

#include <algorithm>
#include <limits>
#include <optional>
#include <variant>

// The initial values here are the defaults of the settings: ReadMainKey falls back to what the
// member already holds, so a fresh object yields them for absent keys.
struct TSettingValues {
    QString PathTo1C;
    bool DetailMes = false;
    bool NoClose1C = false;
    bool MinimizeConf = false;
    bool ShowConfMsg = false;
    bool ConfErrOnlyShow = false;
    bool AutoOff = false;
    bool ShowInTray = true;
    bool SoundAlert = true;
    int SoundTimeout = 5;
    QString SoundFilename = QStringLiteral("default.wav");
    bool SaveLog = false;
    int OldFile = 30;
    bool BlockApp = false;
    bool BlockMultiTask = true;
    QByteArray CodePage = "CP1251";
    QString DialCommand = QStringLiteral("rasdial");
    QString SqlStopCommand = QStringLiteral("systemctl stop mssql-server");
    QString SqlStartCommand = QStringLiteral("systemctl start mssql-server");
    QString CAFile;
    int MailMaxLetterMB = 2048;
    int MailDiskReserveMB = 256;
    int TransferFloorBytes = 1024;
    int TransferFloorSeconds = 60;
    QString WineCommand = QStringLiteral("wine");
    QString WinePrefix;

    QString BlockPsw;                  // the hash form, or empty
    std::optional<int> HistoryHeight;  // none until read or set
    QMap<QString, TWindowPlacement> Placements;     // by lower-case section name
    QMap<QString, QMap<int, int>> ColumnWidths;     // prefix -> column index -> width
};

namespace {

using TValues = TSettingValues;

const QString kForm = QStringLiteral("Form");
const QString kMain = QStringLiteral("Main");
// These spellings are also the map keys of ColumnWidths; a width stored under another prefix is
// not written to a file.
const QStringList kColumnPrefixes = {QStringLiteral("RBDLV_"), QStringLiteral("GDLV_"), QStringLiteral("ArcLV_")};
constexpr int kMinHistoryHeight = 110;
const QByteArray kDefaultCodePage = "CP1251";

// The smallest size a window of this section may have, applied by Bounded.
struct TPlacementSection {
    QString Name;
    int MinWidth, MinHeight;
};
// "Main" holds both the placement of a window and the keys of kMainKeys, so the two sets of key
// names must not overlap.
const TPlacementSection kPlacementSections[] = {
    {QStringLiteral("Main"), 500, 540},
    {QStringLiteral("HelpForm"), 0, 0},
    {QStringLiteral("ItemEditForm"), 0, 0},
};

// The lock password and the history pane height are read and written by hand,
// at their places in this order.
enum class TOwnKey { BlockPsw, HistoryHeight };

// Both bounds are inclusive. The setters repeat them as literals, so a changed range has to be
// changed in both places, or a value accepted by a setter would be altered at the next read.
struct TNumberField {
    int TValues::*Field;
    int Min, Max;
};

// The alternative held in Field decides how the text is parsed, written and copied. A new kind of
// field needs a branch in ReadMainKey and KeyText, and in CopyKey unless it is a plain member
// pointer.
struct TKey {
    QString Name;
    std::variant<QString TValues::*, QByteArray TValues::*, bool TValues::*, TNumberField, TOwnKey> Field;
};

// Section "Main" in the order the file is written.
const TKey kMainKeys[] = {
    {QStringLiteral("PathTo1C"), &TValues::PathTo1C},
    {QStringLiteral("DetailMes"), &TValues::DetailMes},
    {QStringLiteral("NoClose1C"), &TValues::NoClose1C},
    {QStringLiteral("MinimizeConf"), &TValues::MinimizeConf},
    {QStringLiteral("ShowConfMsg"), &TValues::ShowConfMsg},
    {QStringLiteral("ConfErrOnlyShow"), &TValues::ConfErrOnlyShow},
    {QStringLiteral("AutoOff"), &TValues::AutoOff},
    {QStringLiteral("ShowInTray"), &TValues::ShowInTray},
    {QStringLiteral("SoundAlert"), &TValues::SoundAlert},
    {QStringLiteral("SoundTimeout"), TNumberField{&TValues::SoundTimeout, 1, 99999}},
    {QStringLiteral("SoundFilename"), &TValues::SoundFilename},
    {QStringLiteral("SaveLog"), &TValues::SaveLog},
    {QStringLiteral("OldFile"), TNumberField{&TValues::OldFile, 1, 365}},
    {QStringLiteral("BlockApp"), &TValues::BlockApp},
    {QStringLiteral("BlockPsw"), TOwnKey::BlockPsw},
    {QStringLiteral("BlockMultiTask"), &TValues::BlockMultiTask},
    {QStringLiteral("HistoryGB.Height"), TOwnKey::HistoryHeight},
    {QStringLiteral("CodePage"), &TValues::CodePage},
    {QStringLiteral("DialCommand"), &TValues::DialCommand},
    {QStringLiteral("SqlStopCommand"), &TValues::SqlStopCommand},
    {QStringLiteral("SqlStartCommand"), &TValues::SqlStartCommand},
    {QStringLiteral("CAFile"), &TValues::CAFile},
    {QStringLiteral("MailMaxLetterMB"), TNumberField{&TValues::MailMaxLetterMB, 1, 1024 * 1024}},
    {QStringLiteral("MailDiskReserveMB"), TNumberField{&TValues::MailDiskReserveMB, 0, 1024 * 1024}},
    {QStringLiteral("TransferFloorBytes"), TNumberField{&TValues::TransferFloorBytes, 0, 1 << 30}},
    {QStringLiteral("TransferFloorSeconds"), TNumberField{&TValues::TransferFloorSeconds, 1, 86400}},
    {QStringLiteral("WineCommand"), &TValues::WineCommand},
    {QStringLiteral("WinePrefix"), &TValues::WinePrefix},
};

// Merges several lambdas into one callable, so that std::visit picks the branch by the type held
// in the variant.
template <class... F>
struct TOverloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang before 17).
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

// A decimal number, saturated to 64 bits; none for anything else.
std::optional<qint64> ParseNumber(const QString& text)
{
    // The class [0-9] admits ASCII digits alone, so "12px", "5.0" and an empty text all give no
    // number.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (ok)
        return value;
    // The text is known to be digits with an optional sign, so the conversion can have failed only
    // by overflow. Twenty nines become the 64-bit maximum, which the caller then clamps to its own
    // range.
    return trimmed.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

int Clamp(qint64 value, int min, int max)
{
    // The cast loses nothing, because the value already lies between two int bounds.
    return int(std::clamp<qint64>(value, min, max));
}

// One entry in any of the four sections is enough; the names of the keys are not looked at.
bool HoldsProgramSettings(const TIniFile& file)
{
    for (const QString& section : {kForm, kMain, QStringLiteral("HelpForm"), QStringLiteral("ItemEditForm")})
        if (!file.Entries(section).isEmpty())
            return true;
    return false;
}

// Moves a settings file that cannot be read out of the way, so that the
// defaults written at the end do not destroy what may still be saved from
// it. Gives the notice for the history.
QString SetAsideUnreadable(const QString& iniPath, const QString& reason)
{
    // The time in the name keeps copies set aside at different seconds apart.
    const QString kept = iniPath + QStringLiteral(".bad-")
                         + Clock().Now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // QFile::rename does not replace an existing file, so a name already taken ends in the second
    // notice. Reason and path go into one arg call, so a "%1" inside either is not taken for a
    // placeholder.
    if (QFile::rename(iniPath, kept))
        return QStringLiteral("Ошибка! Файл настроек программы не читается (%1). Он сохранён как \"%2\", "
                              "настройки программы взяты по умолчанию.")
            .arg(reason, kept);
    return QStringLiteral("Ошибка! Файл настроек программы не читается (%1), и его не удалось сохранить как \"%2\". "
                          "Настройки программы взяты по умолчанию.")
        .arg(reason, kept);
}

// An absent key and a text that is no number both give def, and def is clamped as well. With the
// range 1 to 365 and the default 30, "900" gives 365 and "abc" gives 30.
int ReadNumber(const TIniFile& file, const QString& section, const QString& key, int def, int min, int max)
{
    const std::optional<qint64> number = ParseNumber(file.Value(section, key));
    return Clamp(number.value_or(def), min, max);
}

bool ReadFlag(const TIniFile& file, const QString& section, const QString& key, bool def)
{
    const std::optional<qint64> number = ParseNumber(file.Value(section, key));
    // Every number but zero counts as on, "-1" included; a word such as "true" is no number and
    // gives the default.
    return number ? *number != 0 : def;
}

// Blank and unknown names give the default, so callers need not handle an unusable code page.
QByteArray UsableCodePage(const QByteArray& codePage)
{
    const QByteArray trimmed = codePage.trimmed();
    return !trimmed.isEmpty() && IsKnownCodePage(trimmed) ? trimmed : kDefaultCodePage;
}

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Gives a pointer into the static table, or null for a section without an entry there.
const TPlacementSection* PlacementSection(const QString& name)
{
    for (const TPlacementSection& s : kPlacementSections)
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

// Raises a size that is too small and leaves the position alone: for "Main", 400 x 600 becomes 500
// x 600. A section outside the table is held to sizes of at least 0.
TWindowPlacement Bounded(TWindowPlacement p, const QString& section)
{
    const TPlacementSection* s = PlacementSection(section);
    p.Width = std::max(p.Width, s ? s->MinWidth : 0);
    p.Height = std::max(p.Height, s ? s->MinHeight : 0);
    return p;
}

// Position and size fall back to current key by key, so a file with only "Left" changes only that
// edge.
TWindowPlacement ReadPlacement(const TIniFile& file, const QString& section, const TWindowPlacement& current)
{
    constexpr int lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    TWindowPlacement p;
    p.Left = ReadNumber(file, section, QStringLiteral("Left"), current.Left, lowest, highest);
    p.Top = ReadNumber(file, section, QStringLiteral("Top"), current.Top, lowest, highest);
    p.Width = ReadNumber(file, section, QStringLiteral("Width"), current.Width, lowest, highest);
    p.Height = ReadNumber(file, section, QStringLiteral("Height"), current.Height, lowest, highest);
    // Unlike the numbers, an absent state does not fall back to current but reads as not
    // maximized. The comparison is case-sensitive.
    p.Maximized = file.Value(section, QStringLiteral("State"), QStringLiteral("NORMAL")) == u"MAXIMIZED";
    return Bounded(p, section);
}

void WritePlacement(TIniFile& file, const QString& section, const TWindowPlacement& p)
{
    file.SetValue(section, QStringLiteral("Left"), QString::number(p.Left));
    file.SetValue(section, QStringLiteral("Top"), QString::number(p.Top));
    file.SetValue(section, QStringLiteral("Width"), QString::number(p.Width));
    file.SetValue(section, QStringLiteral("Height"), QString::number(p.Height));
    file.SetValue(section, QStringLiteral("State"), p.Maximized ? QStringLiteral("MAXIMIZED") : QStringLiteral("NORMAL"));
}

// The placement held for a section, the default one when none is.
TWindowPlacement HeldPlacement(const TValues& values, const QString& section)
{
    // Section names are compared without case in the file, so the map is keyed by the lower-case
    // name on every access.
    return values.Placements.value(section.toLower(), Bounded(TWindowPlacement{}, section));
}

void WriteColumnWidths(TIniFile& file, const TValues& values)
{
    for (const QString& prefix : kColumnPrefixes) {
        // The value call gives an empty map for a prefix with no widths, and then no key is
        // written for it.
        const QMap<int, int> widths = values.ColumnWidths.value(prefix);
        for (auto it = widths.begin(); it != widths.end(); ++it)
            file.SetValue(kForm, prefix + QString::number(it.key()), QString::number(it.value()));
    }
}

// Every "Form" key of a known prefix followed by a column index.
QMap<QString, QMap<int, int>> ReadColumnWidths(const TIniFile& file)
{
    QMap<QString, QMap<int, int>> widths;
    for (const auto& [key, value] : file.Entries(kForm)) {
        for (const QString& prefix : kColumnPrefixes) {
            if (!key.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            bool ok = false;
            // The rest of the key has to be a number in full: "GDLV_3" gives column 3, while
            // "GDLV_3x" is passed over. The width is stored under the table's spelling of the
            // prefix, whatever the letter case in the file, since later lookups are
            // case-sensitive.
            const int index = key.mid(prefix.size()).toInt(&ok);
            const std::optional<qint64> width = ParseNumber(value);
            // Negative widths are the list view's auto-size codes, not widths.
            if (ok && index >= 0 && width && *width >= 0)
                widths[prefix][index] = Clamp(*width, 0, std::numeric_limits<int>::max());
        }
    }
    return widths;
}

// A stored value in the hash form is kept; anything else is a plain password
// from an older version, hashed at once so it is not kept in the clear.
QString StoredPassword(const QString& raw)
{
    // An empty text stays empty, because it stands for no password at all.
    if (raw.isEmpty() || IsPasswordHash(raw))
        return raw;
    return HashPassword(raw);
}


// The history pane's height is a window key, written with the placements.
bool IsWindowKey(const TKey& key)
{
    // The pointer is null for a key that holds any other kind of field.
    const TOwnKey* own = std::get_if<TOwnKey>(&key.Field);
    return own && *own == TOwnKey::HistoryHeight;
}

// One key of section "Main" of file into read; a plain lock password is
// hashed at once, in the file's lines too.
void ReadMainKey(TIniFile& file, const TKey& key, TValues& read)
{
    // Each branch passes the member's present value as the fallback, so the caller chooses what an
    // absent key means by how it fills read beforehand: defaults in Read, live values in
    // SetProgramValues.
    std::visit(TOverloaded{
                   [&](QString TValues::*field) { read.*field = file.Value(kMain, key.Name, read.*field); },
                   [&](QByteArray TValues::*field) {
                       read.*field = UsableCodePage(file.Value(kMain, key.Name, QString::fromLatin1(read.*field)).toLatin1());
                   },
                   [&](bool TValues::*field) { read.*field = ReadFlag(file, kMain, key.Name, read.*field); },
                   [&](TNumberField number) {
                       read.*number.Field = ReadNumber(file, kMain, key.Name, read.*number.Field, number.Min, number.Max);
                   },
                   [&](TOwnKey own) {
                       if (own == TOwnKey::BlockPsw) {
                           read.BlockPsw = StoredPassword(file.Value(kMain, key.Name));
                           // SetValue would add the key if it were absent, so a file without a
                           // password is left without one.
                           if (file.Contains(kMain, key.Name))
                               file.SetValue(kMain, key.Name, read.BlockPsw);
                       } else if (const auto height = ParseNumber(file.Value(kMain, key.Name))) {
                           // A text that is no number leaves the height as it was, which may be
                           // none.
                           read.HistoryHeight = Clamp(*height, kMinHistoryHeight, std::numeric_limits<int>::max());
                       }
                   },
               },
               key.Field);
}

void ReadMainKeys(TIniFile& file, TValues& read)
{
    for (const TKey& key : kMainKeys)
        ReadMainKey(file, key, read);
}


// The value of one key of "Main" as the file writes it.
QString KeyText(const TKey& key, const TValues& values)
{
    // This text serves for comparing as well as for writing: Read and Write take two values as
    // equal when their texts are equal.
    return std::visit(TOverloaded{
                          [&](QString TValues::*field) { return values.*field; },
                          [&](QByteArray TValues::*field) { return QString::fromLatin1(values.*field); },
                          [&](bool TValues::*field) { return Flag(values.*field); },
                          [&](TNumberField number) { return QString::number(values.*number.Field); },
                          [&](TOwnKey own) {
                              if (own == TOwnKey::BlockPsw)
                                  return values.BlockPsw;
                              return values.HistoryHeight ? QString::number(*values.HistoryHeight) : QString();
                          },
                      },
                      key.Field);
}

void CopyKey(const TKey& key, const TValues& from, TValues& to)
{
    // The generic branch takes the text, byte array and flag members. The other two alternatives
    // are not member pointers, so they need branches of their own.
    std::visit(TOverloaded{
                   [&](auto TValues::*field) { to.*field = from.*field; },
                   [&](TNumberField number) { to.*number.Field = from.*number.Field; },
                   [&](TOwnKey own) {
                       if (own == TOwnKey::BlockPsw)
                           to.BlockPsw = from.BlockPsw;
                       else
                           to.HistoryHeight = from.HistoryHeight;
                   },
               },
               key.Field);
}

} // namespace

TProgramSettings::TProgramSettings(QObject* parent)
    : QObject(parent), values_(std::make_unique<TValues>()), base_(std::make_unique<TValues>())
{
}

// Defined below TSettingValues, because deleting the objects held by values_ and base_ needs the
// complete type.
TProgramSettings::~TProgramSettings() = default;

// Name is both the method and the member of TSettingValues, so the two must be spelled alike. The
// return value is copied while the lock is held, so the caller owns a copy that later writes do
// not change.
#define SETTING_GETTER(Type, Name)                \
    Type TProgramSettings::Name() const      \
    {                                        \
        QReadLocker locker(&lock_);          \
        return values_->Name;                \
    }
SETTING_GETTER(QString, PathTo1C)
SETTING_GETTER(bool, DetailMes)
SETTING_GETTER(bool, NoClose1C)
SETTING_GETTER(bool, MinimizeConf)
SETTING_GETTER(bool, ShowConfMsg)
SETTING_GETTER(bool, ConfErrOnlyShow)
SETTING_GETTER(bool, AutoOff)
SETTING_GETTER(bool, ShowInTray)
SETTING_GETTER(bool, SoundAlert)
SETTING_GETTER(int, SoundTimeout)
SETTING_GETTER(QString, SoundFilename)
SETTING_GETTER(bool, SaveLog)
SETTING_GETTER(int, OldFile)
SETTING_GETTER(bool, BlockApp)
SETTING_GETTER(bool, BlockMultiTask)
SETTING_GETTER(QByteArray, CodePage)
SETTING_GETTER(QString, DialCommand)
SETTING_GETTER(QString, SqlStopCommand)
SETTING_GETTER(QString, SqlStartCommand)
SETTING_GETTER(QString, CAFile)
SETTING_GETTER(int, MailMaxLetterMB)
SETTING_GETTER(int, MailDiskReserveMB)
SETTING_GETTER(int, TransferFloorBytes)
SETTING_GETTER(int, TransferFloorSeconds)
SETTING_GETTER(QString, WineCommand)
SETTING_GETTER(QString, WinePrefix)
#undef SETTING_GETTER

void TProgramSettings::SetFlag(bool TValues::*field, bool on)
{
    QWriteLocker locker(&lock_);
    // The smart pointer has no ->* operator, hence the plain pointer from get().
    values_.get()->*field = on;
}

void TProgramSettings::SetText(QString TValues::*field, const QString& value)
{
    QWriteLocker locker(&lock_);
    values_.get()->*field = value;
}

// These setters change only values_. The difference from base_ is what later marks the setting as
// changed by the user, so base_ must not be updated here.
void TProgramSettings::SetPathTo1C(const QString& value) { SetText(&TValues::PathTo1C, value); }
void TProgramSettings::SetWineCommand(const QString& value) { SetText(&TValues::WineCommand, value); }
void TProgramSettings::SetWinePrefix(const QString& value) { SetText(&TValues::WinePrefix, value); }
void TProgramSettings::SetDetailMes(bool on) { SetFlag(&TValues::DetailMes, on); }
void TProgramSettings::SetNoClose1C(bool on) { SetFlag(&TValues::NoClose1C, on); }
void TProgramSettings::SetMinimizeConf(bool on) { SetFlag(&TValues::MinimizeConf, on); }
void TProgramSettings::SetShowConfMsg(bool on) { SetFlag(&TValues::ShowConfMsg, on); }
void TProgramSettings::SetConfErrOnlyShow(bool on) { SetFlag(&TValues::ConfErrOnlyShow, on); }
void TProgramSettings::SetShowInTray(bool on) { SetFlag(&TValues::ShowInTray, on); }
void TProgramSettings::SetSoundAlert(bool on) { SetFlag(&TValues::SoundAlert, on); }
void TProgramSettings::SetSoundFilename(const QString& value) { SetText(&TValues::SoundFilename, value); }
void TProgramSettings::SetSaveLog(bool on) { SetFlag(&TValues::SaveLog, on); }
void TProgramSettings::SetBlockApp(bool on) { SetFlag(&TValues::BlockApp, on); }
void TProgramSettings::SetBlockMultiTask(bool on) { SetFlag(&TValues::BlockMultiTask, on); }
void TProgramSettings::SetDialCommand(const QString& value) { SetText(&TValues::DialCommand, value); }
void TProgramSettings::SetSqlStopCommand(const QString& value) { SetText(&TValues::SqlStopCommand, value); }
void TProgramSettings::SetSqlStartCommand(const QString& value) { SetText(&TValues::SqlStartCommand, value); }
void TProgramSettings::SetCAFile(const QString& value) { SetText(&TValues::CAFile, value); }

void TProgramSettings::SetAutoOff(bool on)
{
    {
        QWriteLocker locker(&lock_);
        // Setting the same value again leaves before the signal is sent.
        if (values_->AutoOff == on)
            return;
        values_->AutoOff = on;
    }
    // Sent after the inner block has released the lock, so a directly connected slot can call
    // getters and setters of this object.
    Q_EMIT AutoOffChanged(on);
}

void TProgramSettings::SetSoundTimeout(int minutes)
{
    QWriteLocker locker(&lock_);
    // A value out of range is moved to the nearest bound and not refused: 0 becomes 1.
    values_->SoundTimeout = std::clamp(minutes, 1, 99999);
}

void TProgramSettings::SetMailMaxLetterMB(int megabytes)
{
    QWriteLocker locker(&lock_);
    values_->MailMaxLetterMB = std::clamp(megabytes, 1, 1024 * 1024);
}

void TProgramSettings::SetMailDiskReserveMB(int megabytes)
{
    QWriteLocker locker(&lock_);
    values_->MailDiskReserveMB = std::clamp(megabytes, 0, 1024 * 1024);
}

void TProgramSettings::SetTransferFloorBytes(int bytes)
{
    QWriteLocker locker(&lock_);
    values_->TransferFloorBytes = std::clamp(bytes, 0, 1 << 30);
}

void TProgramSettings::SetTransferFloorSeconds(int seconds)
{
    QWriteLocker locker(&lock_);
    values_->TransferFloorSeconds = std::clamp(seconds, 1, 86400);
}

void TProgramSettings::SetOldFile(int days)
{
    QWriteLocker locker(&lock_);
    values_->OldFile = std::clamp(days, 1, 365);
}

void TProgramSettings::SetCodePage(const QByteArray& codePage)
{
    // The name is checked before locking, so the lock covers just the assignment.
    const QByteArray usable = UsableCodePage(codePage);
    QWriteLocker locker(&lock_);
    values_->CodePage = usable;
}

bool TProgramSettings::HasBlockPassword() const
{
    QReadLocker locker(&lock_);
    return !values_->BlockPsw.isEmpty();
}

bool TProgramSettings::CheckBlockPassword(const QString& typed) const
{
    // The hash is copied out under the lock and checked after its release; the key derivation is
    // slow on purpose and would otherwise hold up every writer.
    const QString stored = [this] {
        QReadLocker locker(&lock_);
        return values_->BlockPsw;
    }();
    // With no password set, only an empty input is accepted.
    if (stored.isEmpty())
        return typed.isEmpty();
    return VerifyPassword(typed, stored);
}

void TProgramSettings::SetBlockPassword(const QString& plain)
{
    // An empty text is ignored, so this method cannot remove a password.
    if (plain.isEmpty())
        return;
    // Hashed before the lock is taken, for the same reason as in CheckBlockPassword.
    const QString hashed = HashPassword(plain);
    QWriteLocker locker(&lock_);
    values_->BlockPsw = hashed;
}

TWindowPlacement TProgramSettings::Placement(const QString& section) const
{
    QReadLocker locker(&lock_);
    return HeldPlacement(*values_, section);
}

bool TProgramSettings::HasStoredPlacement(const QString& section) const
{
    QReadLocker locker(&lock_);
    // Looks at the lines last read or written, not at values_, so a placement that was set but not
    // yet saved by Write does not count.
    return readFile_.Contains(section, QStringLiteral("Left"));
}

void TProgramSettings::SetPlacement(const QString& section, const TWindowPlacement& placement)
{
    QWriteLocker locker(&lock_);
    // From here on Write saves the window keys and Read keeps the held ones instead of the file's.
    // SetColumnWidths and SetHistoryHeight raise the same flag.
    windowKeysSet_ = true;
    TWindowPlacement& held = values_->Placements[section.toLower()];
    // A maximized window keeps the bounds held before, so they are there for when it is restored.
    // With 800 x 600 held, a maximized 1920 x 1080 is stored as 800 x 600 plus the flag.
    if (placement.Maximized)
        held = TWindowPlacement{held.Left, held.Top, held.Width, held.Height, true};
    else
        held = placement;
    held = Bounded(held, section);
}

QList<int> TProgramSettings::ColumnWidths(const QString& prefix, const QList<int>& designed) const
{
    QReadLocker locker(&lock_);
    // The result has one width per designed column. With 90 stored for column 1, the designed 50,
    // 60, 70 become 50, 90, 70; stored columns beyond the list are ignored.
    const QMap<int, int> stored = values_->ColumnWidths.value(prefix);
    QList<int> widths;
    for (int i = 0; i < designed.size(); ++i)
        widths.append(stored.value(i, designed[i]));
    return widths;
}

void TProgramSettings::SetColumnWidths(const QString& prefix, const QList<int>& widths)
{
    QWriteLocker locker(&lock_);
    windowKeysSet_ = true;
    // Widths are merged by index, so a shorter list leaves the later columns as they were.
    QMap<int, int>& stored = values_->ColumnWidths[prefix];
    for (int i = 0; i < widths.size(); ++i)
        stored[i] = std::max(widths[i], 0);
}

int TProgramSettings::HistoryHeight(int current) const
{
    QReadLocker locker(&lock_);
    // The minimum holds for the caller's height too: with nothing stored, a current height of 80
    // gives 110.
    return std::max(values_->HistoryHeight.value_or(current), kMinHistoryHeight);
}

void TProgramSettings::SetHistoryHeight(int height)
{
    QWriteLocker locker(&lock_);
    windowKeysSet_ = true;
    values_->HistoryHeight = std::max(height, kMinHistoryHeight);
}

QString TProgramSettings::Read(const QString& iniPath)
{
    TIniFile file;
    QString notice;
    QString reason;
    const TIniFile::TLoad loaded = file.Load(iniPath, &reason);
    // A file that loads but holds no setting is treated like an unreadable one. A missing file
    // passes both branches, so it gives no notice and the defaults apply.
    if (loaded == TIniFile::TLoad::Read && !HoldsProgramSettings(file)) {
        // Junk, or the empty file a full disk used to leave.
        reason = QStringLiteral("в нём нет ни одной настройки программы");
        // Drops the lines already parsed, so that they do not end up in readFile_ and from there
        // in a file written anew.
        file = TIniFile();
        notice = SetAsideUnreadable(iniPath, reason);
    } else if (loaded == TIniFile::TLoad::Unreadable) {
        notice = SetAsideUnreadable(iniPath, reason);
    }

    TValues read;
    {
        QReadLocker locker(&lock_);
        // Placements and height start from the held values, so a window key the file lacks does
        // not reset a window.
        read.Placements = values_->Placements;
        read.HistoryHeight = values_->HistoryHeight;
    }
    // As the file holds it: a plain password from an older file then differs
    // from the hash held, and the hash is written at the next write.
    const QString storedPassword = file.Value(kMain, QStringLiteral("BlockPsw"));
    // Starts from the defaults and not from the live values: a key removed from the file goes back
    // to its default.
    TValues asInFile;
    // Has to follow the reading of storedPassword, because it replaces a plain password in file by
    // its hash.
    ReadMainKeys(file, asInFile);
    read.ColumnWidths = ReadColumnWidths(file);
    for (const TPlacementSection& s : kPlacementSections)
        read.Placements[s.Name.toLower()] = ReadPlacement(file, s.Name, HeldPlacement(read, s.Name));
    const std::optional<int> height = asInFile.HistoryHeight;
    for (const TKey& key : kMainKeys)
        if (!IsWindowKey(key))
            CopyKey(key, asInFile, read);
    // The height is copied apart from the other keys, so that a file without one leaves the held
    // height in place.
    if (height)
        read.HistoryHeight = height;

    {
        QWriteLocker locker(&lock_);
        // A reload keeps what the user changed since the file was last read
        // or written; everything else follows the file.
        if (fileRead_) {
            // A live value that differs from base_ is the user's and wins over the file. With base
            // 30, live 60 and file 90 the result is 60; with live still 30 it is 90. On the first
            // read there is no base yet, so the file wins throughout.
            for (const TKey& key : kMainKeys)
                if (!IsWindowKey(key) && KeyText(key, *values_) != KeyText(key, *base_))
                    CopyKey(key, *values_, read);
        }
        // Window values are kept as a whole: one changed placement also keeps the held widths and
        // height.
        if (fileRead_ && windowKeysSet_) {
            read.Placements = values_->Placements;
            read.ColumnWidths = values_->ColumnWidths;
            read.HistoryHeight = values_->HistoryHeight;
        }
        *values_ = read;
        *base_ = asInFile;
        base_->BlockPsw = storedPassword;
        readFile_ = file;
        fileRead_ = true;
    }
    // Sent on every read, even when the value is the same, and after the lock is released. It
    // carries the merged value, not necessarily the file's.
    Q_EMIT AutoOffChanged(read.AutoOff);
    return notice;
}

bool TProgramSettings::Write(const QString& iniPath, QString* error, QStringList* conflicts)
{
    TIniFile file;
    // Anything but a successful load, a missing file included, makes the file be written anew,
    // starting from the lines in readFile_.
    const bool loaded = file.Load(iniPath) == TIniFile::TLoad::Read;
    TValues values, base;
    bool windowKeys = false;
    {
        // Everything needed is copied under one lock, and the file work then runs without it, so
        // getters do not wait for the disk.
        QReadLocker locker(&lock_);
        values = *values_;
        base = *base_;
        windowKeys = windowKeysSet_;
        if (!loaded)
            file = readFile_;
    }
    // The loop below overwrites entries of values with those on disk. This untouched copy shows at
    // the end whether a setting was changed during the save.
    const TValues taken = values;
    // The file as it is now: hand edits made while the program ran.
    TIniFile current = file;
    TValues onDisk;
    ReadMainKeys(current, onDisk);
    // Compared as the file holds it: a fresh hash of the same password differs.
    onDisk.BlockPsw = file.Value(kMain, QStringLiteral("BlockPsw"));

    // A file written anew is saved even if no setting was changed.
    bool changed = !loaded;
    if (windowKeys) {
        changed = true;
        WriteColumnWidths(file, values);
    }

    // SetValue adds new keys at the end of the section, so in a new "Main" section the placement
    // comes before the settings.
    if (windowKeys)
        WritePlacement(file, kMain, HeldPlacement(values, kMain));
    for (const TKey& key : kMainKeys) {
        if (IsWindowKey(key)) {
            if (windowKeys && values.HistoryHeight)
                file.SetValue(kMain, key.Name, KeyText(key, values));
            continue;
        }
        const QString live = KeyText(key, values);
        // A file written anew gets every key; an existing one only what the user changed.
        const bool unchanged = loaded && live == KeyText(key, base);
        // A conflict means that the user and the file both left the base value, for different
        // values. With base 30, live 60 and disk 90 the file keeps 90 and the key is reported;
        // with 60 on disk as well there is none. Here the disk wins, whereas in Read the live
        // value does.
        const bool conflict = loaded && !unchanged && KeyText(key, onDisk) != KeyText(key, base)
                              && KeyText(key, onDisk) != live;
        if (unchanged || conflict) {
            if (conflict && conflicts)
                conflicts->append(key.Name);
            // Takes over the file's value, so that an edit made by hand reaches the running
            // program.
            CopyKey(key, onDisk, values);
            // A plain password typed into the file by hand is hashed before it reaches values_ and
            // base_.
            values.BlockPsw = StoredPassword(values.BlockPsw);
            continue;
        }
        file.SetValue(kMain, key.Name, live);
        changed = true;
    }
    for (const TPlacementSection& s : kPlacementSections)
        if (windowKeys && s.Name != kMain)
            WritePlacement(file, s.Name, HeldPlacement(values, s.Name));

    // A failed save leaves before values_, base_ and readFile_ are touched, so the same changes
    // are still pending at the next call.
    if (changed && !file.Save(iniPath, error))
        return false;
    QWriteLocker locker(&lock_);
    for (const TKey& key : kMainKeys) {
        if (IsWindowKey(key))
            continue;
        // Only what was not changed again meanwhile follows the file.
        if (KeyText(key, *values_) == KeyText(key, taken))
            CopyKey(key, values, *values_);
        // The base follows the file even for a setting changed during the save. That setting then
        // differs from its base, and the next Write picks it up.
        CopyKey(key, values, *base_);
    }
    readFile_ = file;
    return true;
}

void TProgramSettings::ReadWindowValues(const QString& path)
{
    TIniFile file;
    // A file that cannot be loaded counts as empty, and no notice is given.
    if (file.Load(path) != TIniFile::TLoad::Read)
        file = TIniFile();
    TValues read;
    // Only the history height is taken from the keys of "Main"; the settings and the lock password
    // in this file are passed over.
    for (const TKey& key : kMainKeys)
        if (IsWindowKey(key))
            ReadMainKey(file, key, read);
    QWriteLocker locker(&lock_);
    // The widths are replaced as a whole, while a placement or height absent from the file keeps
    // the held value.
    values_->ColumnWidths = ReadColumnWidths(file);
    for (const TPlacementSection& s : kPlacementSections)
        values_->Placements[s.Name.toLower()] = ReadPlacement(file, s.Name, HeldPlacement(*values_, s.Name));
    if (read.HistoryHeight)
        values_->HistoryHeight = read.HistoryHeight;
    readFile_ = file;
}

bool TProgramSettings::WriteWindowValues(const QString& path, QString* error) const
{
    TValues values;
    {
        QReadLocker locker(&lock_);
        // With no window value set there is nothing to save, which counts as success, and the file
        // is not touched.
        if (!windowKeysSet_)
            return true;
        values = *values_;
    }
    TIniFile file;
    // An existing file is loaded first so that its other lines survive; one that cannot be loaded
    // is replaced by a file with the window keys alone.
    if (file.Load(path) != TIniFile::TLoad::Read)
        file = TIniFile();
    WriteColumnWidths(file, values);
    for (const TPlacementSection& s : kPlacementSections)
        WritePlacement(file, s.Name, HeldPlacement(values, s.Name));
    if (values.HistoryHeight)
        file.SetValue(kMain, QStringLiteral("HistoryGB.Height"), QString::number(*values.HistoryHeight));
    return file.Save(path, error);
}

QMap<QString, QString> TProgramSettings::ProgramValues() const
{
    QMap<QString, QString> values;
    // One lock spans the whole loop, so the texts all belong to the same state. The entry for
    // "BlockPsw" is the stored hash or empty.
    QReadLocker locker(&lock_);
    for (const TKey& key : kMainKeys)
        if (!IsWindowKey(key))
            values.insert(key.Name, KeyText(key, *values_));
    return values;
}

void TProgramSettings::SetProgramValues(const QMap<QString, QString>& values)
{
    // The texts go through an ini object in memory, so they are parsed, clamped and, for a plain
    // password, hashed by the same code as those from a file.
    TIniFile given;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        given.SetValue(kMain, it.key(), it.value());
    bool autoOff = false;
    bool autoOffChanged = false;
    {
        QWriteLocker locker(&lock_);
        const bool autoOffBefore = values_->AutoOff;
        // Starting from the live values makes a text that is no number keep the current setting
        // instead of the default.
        TValues parsed = *values_;
        for (const TKey& key : kMainKeys) {
            // Settings that were not given stay as they are, and names that are not in kMainKeys
            // have no effect.
            if (IsWindowKey(key) || !given.Contains(kMain, key.Name))
                continue;
            ReadMainKey(given, key, parsed);
            CopyKey(key, parsed, *values_);
        }
        autoOff = values_->AutoOff;
        // Compared under the lock but announced after it, so the signal goes out only for a real
        // change and its receivers can use this object. As base_ is left alone, the new values
        // count as the user's changes at the next Write.
        autoOffChanged = autoOff != autoOffBefore;
    }
    if (autoOffChanged)
        Q_EMIT AutoOffChanged(autoOff);
}
