/*
 * Builds the settings page and keeps its controls in step with the session. The constructor
 * creates the tabs, binds the two path fields to typed settings, fills everything through Load()
 * and then connects the signals. From there a user's change goes from the control's signal through
 * ChangeSessionSettings into TProgramSettings, while SettingsChanged runs Load() to bring values
 * the other way with widget signals blocked. Autostart takes a separate path: it is written
 * straight into the session's TAutostartState, whose pointer may be null. UpdateEnabled() derives
 * the state of dependent controls from what the controls show, so it has to follow each change of
 * those controls.
 */
#include "ui/main/TSettingsPage.h"

#include "core/session/AutostartState.h"
#include "core/session/ProgramSession.h"
#include "core/storage/ProgramSettings.h"
#include "platform/SoundPlayer.h"
#include "ui/common/Dialogs.h"
#include "ui/common/NumberFields.h"
#include "ui/common/SessionCalls.h"
#include "ui/common/TypedSetting.h"
#include "ui/main/TWineSettingsBox.h"
#include "ui/main/WidgetNames.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

namespace {

// Shared by the visible label, its accessible name and the tooltip of the disabled checkbox, so
// the wording stays the same in each place.
const QString kServiceStart = QStringLiteral("Запуск службы при старте системы включает и выключает systemctl: "
                                             "systemctl enable quorvandel или systemctl disable quorvandel.");

// Passes no accessible name, so Named() falls back to the caption already set on the box.
QCheckBox* CheckBox(QWidget* parent, const QString& name, const QString& caption)
{
    return Named(new QCheckBox(caption, parent), name);
}

// A spin box has no caption of its own for a screen reader to say, so the caller must supply the
// accessible name.
QSpinBox* SpinBox(QWidget* parent, const QString& name, int min, int max, const QString& accessibleName)
{
    auto* box = new TSpinBox(parent);
    box->setObjectName(name);
    box->setRange(min, max);
    box->setAccessibleName(accessibleName);
    return box;
}

// The visible text is just "...", which tells a screen reader nothing, so the hint serves both as
// tooltip and as accessible name.
QToolButton* BrowseButton(QWidget* parent, const QString& name, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("..."));
    button->setToolTip(hint);
    return Named(button, name, hint);
}

} // namespace

TSettingsPage::TSettingsPage(TProgramSession& session, QWidget* parent)
    : QWidget(parent), session_(session), sound_(new TSoundPlayer(this))
{
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("SettingsPC"));
    // The builders return pages without a parent; addTab() takes each one over, and the tab widget
    // then owns it. The builders also assign the control members that the rest of the constructor
    // dereferences, so they have to run first.
    tabs_->addTab(BuildGeneralTab(), QStringLiteral("Общие"));
    tabs_->addTab(BuildDebugTab(), QStringLiteral("Отладка"));
    tabs_->addTab(BuildAlertsTab(), QStringLiteral("Оповещения"));
    tabs_->addTab(BuildWineTab(), QStringLiteral("Wine"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addWidget(HelpLink(this, QStringLiteral("SettingsHelpL"),
                               [this] { Q_EMIT HelpRequested(QStringLiteral("interface.html")); }),
                      0, Qt::AlignRight);
    // Each typed setting ties a line edit to a getter and setter pair. Both must exist before
    // Load(), which calls them, and after the tabs, which create the edits.
    pathTo1C_ = new TTypedSetting(session_, *PathTo1CE, &TProgramSettings::PathTo1C, &TProgramSettings::SetPathTo1C);
    soundFilename_ = new TTypedSetting(session_, *SoundFilenameE, &TProgramSettings::SoundFilename,
                                       &TProgramSettings::SetSoundFilename);
    // The controls get their first values before any of them is connected. Later calls come from
    // SettingsChanged, and there the signal blockers inside Load() do the same job.
    Load();
    ConnectControls();
    connect(&session_, &TProgramSession::SettingsChanged, this, &TSettingsPage::Load);
}

TSettingsPage::~TSettingsPage() = default;

QWidget* TSettingsPage::BuildGeneralTab()
{
    auto* page = new QWidget;
    AutoStartCB = CheckBox(page, QStringLiteral("AutoStartCB"),
                           QStringLiteral("Автоматически запускать программу при старте системы"));
    // The two radio buttons exclude each other because they are auto-exclusive children of the
    // same parent. Another radio button placed directly on this page would join their group, and
    // moving one of them to a different parent would split it.
    AsServiceRB = Named(new QRadioButton(QStringLiteral("Как службу"), page), QStringLiteral("AsServiceRB"));
    AsProgramRB = Named(new QRadioButton(QStringLiteral("Как программу (при входе в систему)"), page),
                        QStringLiteral("AsProgramRB"));
    auto* autostart = new QVBoxLayout;
    autostart->addWidget(AutoStartCB);
    auto* ways = new QVBoxLayout;
    ways->setContentsMargins(20, 0, 0, 0);
    ways->addWidget(AsServiceRB);
    ways->addWidget(AsProgramRB);
    autostart->addLayout(ways);
    // Said in sight, not only in the tooltip, where the choice is not this window's.
    ServiceStartL = Named(new QLabel(kServiceStart, page), QStringLiteral("ServiceStartL"), kServiceStart);
    ServiceStartL->setWordWrap(true);
    ServiceStartL->setContentsMargins(20, 0, 0, 0);
    autostart->addWidget(ServiceStartL);
    autostart->setContentsMargins(0, 0, 0, 0);

    auto* oneS = new QGroupBox(QStringLiteral("1C"), page);
    oneS->setObjectName(QStringLiteral("OneSGB"));
    oneS->setAccessibleName(oneS->title());
    auto* pathLabel = new QLabel(QStringLiteral("Путь к 1С:"), oneS);
    PathTo1CE = Named(new QLineEdit(oneS), QStringLiteral("PathTo1CE"), QStringLiteral("Путь к 1С:"));
    pathLabel->setBuddy(PathTo1CE);
    PathTo1CBtn = BrowseButton(oneS, QStringLiteral("PathTo1CBtn"), QStringLiteral("Выбор пути к 1С"));
    MinimizeConfCB = CheckBox(oneS, QStringLiteral("MinimizeConfCB"),
                              QStringLiteral("Сворачивать окно конфигуратор при запуске"));
    auto* oneSLayout = new QGridLayout(oneS);
    oneSLayout->addWidget(pathLabel, 0, 0);
    oneSLayout->addWidget(PathTo1CE, 0, 1);
    oneSLayout->addWidget(PathTo1CBtn, 0, 2);
    oneSLayout->addWidget(MinimizeConfCB, 1, 0, 1, 3);

    BlockAppCB = CheckBox(page, QStringLiteral("BlockAppCB"), QStringLiteral("Блокировать программу. Пароль:"));
    // Load() does not fill this field, so an empty box does not mean that no password is stored.
    BlockPswE = Named(new QLineEdit(page), QStringLiteral("BlockPswE"), QStringLiteral("Пароль"));
    BlockPswE->setEchoMode(QLineEdit::Password);
    auto* block = new QHBoxLayout;
    block->addWidget(BlockAppCB);
    block->addWidget(BlockPswE, 1);
    BlockMultiTaskCB = CheckBox(page, QStringLiteral("BlockMultiTaskCB"),
                                QStringLiteral("Запретить одновременный запуск нескольких заданий"));

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(autostart);
    layout->addWidget(oneS);
    layout->addLayout(block);
    layout->addWidget(BlockMultiTaskCB);
    layout->addStretch();
    return page;
}

QWidget* TSettingsPage::BuildWineTab()
{
    auto* page = new QWidget;
    wine_ = new TWineSettingsBox(session_, page);
    // Signal to signal: a help request from the Wine box leaves through this page's own
    // HelpRequested, so a listener needs just one connection.
    connect(wine_, &TWineSettingsBox::HelpRequested, this, &TSettingsPage::HelpRequested);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(wine_);
    layout->addStretch();
    return page;
}

QWidget* TSettingsPage::BuildDebugTab()
{
    auto* page = new QWidget;
    DetailMesCB = CheckBox(page, QStringLiteral("DetailMesCB"), QStringLiteral("Вывод детальных сообщений"));
    NoClose1CCB = CheckBox(page, QStringLiteral("NoClose1CCB"), QStringLiteral("Не закрывать 1С после запуска"));
    ShowConfMsgCB = CheckBox(page, QStringLiteral("ShowConfMsgCB"), QStringLiteral("Выводить сообщения конфигуратора"));
    ConfErrOnlyShowCB = CheckBox(page, QStringLiteral("ConfErrOnlyShowCB"), QStringLiteral("Только ошибки"));
    AutoOffCB = CheckBox(page, QStringLiteral("AutoOffCB"), QStringLiteral("Отключить все расписания"));
    SaveLogCB = CheckBox(page, QStringLiteral("SaveLogCB"), QStringLiteral("Сохранять историю обмена в файл"));
    OldFileL = new QLabel(QStringLiteral("Хранить файлы не дольше (дней)"), page);
    // The range also limits what Load() can show: a stored 400 would appear as 365. The stored
    // value itself stays, because the blocked box does not report the adjusted number. The label's
    // text doubles as the accessible name.
    OldFileSE = SpinBox(page, QStringLiteral("OldFileSE"), 1, 365, OldFileL->text());
    OldFileL->setBuddy(OldFileSE);
    auto* oldFile = new QHBoxLayout;
    oldFile->setContentsMargins(20, 0, 0, 0);
    oldFile->addWidget(OldFileL);
    oldFile->addWidget(OldFileSE);
    oldFile->addStretch();

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(DetailMesCB);
    layout->addWidget(NoClose1CCB);
    layout->addWidget(ShowConfMsgCB);
    auto* errorsOnly = new QHBoxLayout;
    errorsOnly->setContentsMargins(20, 0, 0, 0);
    errorsOnly->addWidget(ConfErrOnlyShowCB);
    layout->addLayout(errorsOnly);
    layout->addWidget(AutoOffCB);
    layout->addWidget(SaveLogCB);
    layout->addLayout(oldFile);
    layout->addStretch();
    return page;
}

QWidget* TSettingsPage::BuildAlertsTab()
{
    auto* page = new QWidget;
    ShowInTrayCB = CheckBox(page, QStringLiteral("ShowInTrayCB"),
                            QStringLiteral("Выводить оповещение возле часов при успешном обмене"));
    SoundAlertCB = CheckBox(page, QStringLiteral("SoundAlertCB"), QStringLiteral("При обновлении больше"));
    // Goes down to 1 and not 0; switching the sound alert off is the job of SoundAlertCB.
    SoundTimeoutSE = SpinBox(page, QStringLiteral("SoundTimeoutSE"), 1, 99999, QStringLiteral("минут"));
    SoundTimeoutL = new QLabel(QStringLiteral("минут"), page);
    SoundTimeoutL->setBuddy(SoundTimeoutSE);
    auto* timeout = new QHBoxLayout;
    timeout->addWidget(SoundAlertCB);
    timeout->addWidget(SoundTimeoutSE);
    timeout->addWidget(SoundTimeoutL);
    timeout->addStretch();

    SoundFilenameL = new QLabel(QStringLiteral("проигрывать файл:"), page);
    SoundFilenameE = Named(new QLineEdit(page), QStringLiteral("SoundFilenameE"), QStringLiteral("проигрывать файл:"));
    SoundFilenameL->setBuddy(SoundFilenameE);
    SoundFilenameBtn = BrowseButton(page, QStringLiteral("SoundFilenameBtn"), QStringLiteral("Выбор звукового файла"));
    PlaySoundBtn = new QToolButton(page);
    PlaySoundBtn->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    PlaySoundBtn->setAutoRaise(true);
    PlaySoundBtn->setToolTip(QStringLiteral("Прослушать"));
    Named(PlaySoundBtn, QStringLiteral("PlaySoundBtn"), QStringLiteral("Прослушать"));
    auto* file = new QHBoxLayout;
    file->setContentsMargins(20, 0, 0, 0);
    file->addWidget(SoundFilenameL);
    file->addWidget(SoundFilenameE, 1);
    file->addWidget(SoundFilenameBtn);
    file->addWidget(PlaySoundBtn);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(ShowInTrayCB);
    layout->addLayout(timeout);
    layout->addLayout(file);
    layout->addStretch();
    return page;
}

// Runs at construction and again on each SettingsChanged, so it must be repeatable and must not
// cause a new change. It overwrites the controls it loads with the session's values and finishes
// by recomputing which of them are enabled.
void TSettingsPage::Load()
{
    const TProgramSettings& s = session_.Settings();
    const TAutostartState* own = session_.Autostart();
    // Without an autostart state of its own the page shows a default one. This is a local copy for
    // display, and nothing is written back from it.
    const TAutostartState autostart = own ? *own : TAutostartState{};
    // Holds one blocker for each descendant widget, the Wine box's fields included, until the
    // function returns. Without them setChecked() and setValue() would fire the handlers from
    // ConnectControls() and store values halfway through the loading. With a new setting from
    // outside, for example, the first changed checkbox would already send a change back.
    std::vector<QSignalBlocker> quiet;
    for (QWidget* w : findChildren<QWidget*>())
        quiet.emplace_back(w);

    AutoStartCB->setChecked(autostart.on);
    // Radio buttons of one group cannot both be off once one was on.
    AsServiceRB->setAutoExclusive(false);
    AsProgramRB->setAutoExclusive(false);
    // With way None both comparisons are false and both buttons end up off, which is possible only
    // while exclusivity is suspended.
    AsServiceRB->setChecked(autostart.way == TAutostartWay::AsService);
    AsProgramRB->setChecked(autostart.way == TAutostartWay::AsProgram);
    // Exclusivity comes back once both states are set, so that a click on one button clears the
    // other again.
    AsServiceRB->setAutoExclusive(true);
    AsProgramRB->setAutoExclusive(true);
    // The typed settings load their own line edits. BlockPswE is left out on purpose of the
    // loading below, which is what keeps a half-typed password in place.
    pathTo1C_->Load();
    wine_->Load();
    MinimizeConfCB->setChecked(s.MinimizeConf());
    BlockAppCB->setChecked(s.BlockApp());
    BlockMultiTaskCB->setChecked(s.BlockMultiTask());
    DetailMesCB->setChecked(s.DetailMes());
    NoClose1CCB->setChecked(s.NoClose1C());
    ShowConfMsgCB->setChecked(s.ShowConfMsg());
    ConfErrOnlyShowCB->setChecked(s.ConfErrOnlyShow());
    AutoOffCB->setChecked(s.AutoOff());
    SaveLogCB->setChecked(s.SaveLog());
    OldFileSE->setValue(s.OldFile());
    ShowInTrayCB->setChecked(s.ShowInTray());
    SoundAlertCB->setChecked(s.SoundAlert());
    SoundTimeoutSE->setValue(s.SoundTimeout());
    soundFilename_->Load();
    // The blocked toggled signals could not trigger this, so it is called by hand, after the last
    // checkbox has its value.
    UpdateEnabled();
}

// Must run once only: a second call would connect the handlers again, and each click would then
// store its change twice.
void TSettingsPage::ConnectControls()
{
    // Wires a checkbox to a bool setter given as a member pointer. The inner lambda copies the
    // setter, since it runs long after this helper has returned. Ticking SaveLogCB, for example,
    // calls SetSaveLog(true) on the settings, and UpdateEnabled() then unlocks the field for the
    // number of days.
    const auto flag = [this](QCheckBox* box, void (TProgramSettings::*setter)(bool)) {
        connect(box, &QCheckBox::toggled, this, [this, setter](bool on) {
            ChangeSessionSettings(session_, [setter, on](TProgramSettings& s) { (s.*setter)(on); }, this);
            UpdateEnabled();
        });
    };
    // The same pattern for numbers, without UpdateEnabled(), because no control's enabled state
    // depends on a spin box value.
    const auto number = [this](QSpinBox* box, void (TProgramSettings::*setter)(int)) {
        connect(box, &QSpinBox::valueChanged, this, [this, setter](int value) {
            ChangeSessionSettings(session_, [setter, value](TProgramSettings& s) { (s.*setter)(value); }, this);
        });
    };
    flag(MinimizeConfCB, &TProgramSettings::SetMinimizeConf);
    flag(BlockAppCB, &TProgramSettings::SetBlockApp);
    flag(BlockMultiTaskCB, &TProgramSettings::SetBlockMultiTask);
    flag(DetailMesCB, &TProgramSettings::SetDetailMes);
    flag(NoClose1CCB, &TProgramSettings::SetNoClose1C);
    flag(ShowConfMsgCB, &TProgramSettings::SetShowConfMsg);
    flag(ConfErrOnlyShowCB, &TProgramSettings::SetConfErrOnlyShow);
    // The settings object tells the scheduler, which stops or starts at once.
    flag(AutoOffCB, &TProgramSettings::SetAutoOff);
    flag(SaveLogCB, &TProgramSettings::SetSaveLog);
    flag(ShowInTrayCB, &TProgramSettings::SetShowInTray);
    flag(SoundAlertCB, &TProgramSettings::SetSoundAlert);
    number(OldFileSE, &TProgramSettings::SetOldFile);
    number(SoundTimeoutSE, &TProgramSettings::SetSoundTimeout);
    // Waits for Return or for the focus to leave the field, so that the single letters of an
    // unfinished password are not stored as the lock password.
    connect(BlockPswE, &QLineEdit::editingFinished, this, &TSettingsPage::ApplyTypedPassword);

    // Autostart is not part of TProgramSettings, so it cannot use the flag helper. The state is
    // stored first, then the two radio buttons are unlocked or locked.
    connect(AutoStartCB, &QCheckBox::toggled, this, [this] {
        StoreAutostart();
        UpdateEnabled();
    });
    // Switching from one way to the other toggles both buttons, so the handler runs twice. It
    // reads the whole state from the controls instead of from the signal's argument, so the second
    // run writes the same result.
    connect(AsServiceRB, &QRadioButton::toggled, this, &TSettingsPage::StoreAutostart);
    connect(AsProgramRB, &QRadioButton::toggled, this, &TSettingsPage::StoreAutostart);

    connect(PathTo1CBtn, &QToolButton::clicked, this, &TSettingsPage::BrowsePathTo1C);
    connect(SoundFilenameBtn, &QToolButton::clicked, this, &TSettingsPage::BrowseSoundFile);
    // Plays the name now in the field, not the stored setting, so a file can be heard before the
    // typed name has reached the settings.
    connect(PlaySoundBtn, &QToolButton::clicked, this, [this] { sound_->PlaySoundFile(SoundFilenameE->text()); });
}

void TSettingsPage::UpdateEnabled()
{
    // An attached window's program is the service, which systemctl starts.
    const bool own = session_.Autostart() != nullptr;
    // Without an autostart state the checkbox is locked, and both its tooltip and the label
    // explain why. With one, the empty string removes the tooltip again.
    AutoStartCB->setEnabled(own);
    AutoStartCB->setToolTip(own ? QString() : kServiceStart);
    ServiceStartL->setVisible(!own);
    // The way can be picked only while autostart is on; unticking the checkbox locks the buttons
    // but keeps their choice.
    AsServiceRB->setEnabled(own && AutoStartCB->isChecked());
    AsProgramRB->setEnabled(own && AutoStartCB->isChecked());
    // From here on each group follows the checkbox on the screen and not the stored setting, so
    // the result is right even before a change has gone through the session.
    BlockPswE->setEnabled(BlockAppCB->isChecked());
    ConfErrOnlyShowCB->setEnabled(ShowConfMsgCB->isChecked());
    OldFileL->setEnabled(SaveLogCB->isChecked());
    OldFileSE->setEnabled(SaveLogCB->isChecked());
    // The list type is spelled out because the elements are pointers to different widget classes,
    // from which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{SoundFilenameL, SoundFilenameE, SoundFilenameBtn, PlaySoundBtn})
        w->setEnabled(SoundAlertCB->isChecked());
}

// Writes checkbox and radio buttons together into the session's state, without going through
// ChangeSessionSettings. The pointer is fetched anew on each call and may be null, in which case
// there is nothing to store.
void TSettingsPage::StoreAutostart()
{
    TAutostartState* own = session_.Autostart();
    if (!own)
        return;
    TAutostartState& state = *own;
    state.on = AutoStartCB->isChecked();
    // Neither button may be chosen, as after loading None, so that case is kept as None and not
    // turned into one of the two ways. The way is stored even while autostart is off.
    state.way = AsServiceRB->isChecked()   ? TAutostartWay::AsService
                : AsProgramRB->isChecked() ? TAutostartWay::AsProgram
                                           : TAutostartWay::None;
}

// The text is copied into the lambda, so the change does not depend on the field still holding it.
// An empty field returns without a change, which also means that a password cannot be removed
// here.
void TSettingsPage::ApplyTypedPassword()
{
    if (!BlockPswE->text().isEmpty())
        ChangeSessionSettings(
            session_, [typed = BlockPswE->text()](TProgramSettings& s) { s.SetBlockPassword(typed); }, this);
}

// The dialog opens in the folder of the current entry: "/opt/app/run.exe" gives "/opt/app". An
// empty answer means nothing was chosen, and both field and setting stay as they were.
void TSettingsPage::BrowsePathTo1C()
{
    const QString path = Dialogs::OpenFileName(this, QStringLiteral("Выбор пути к 1С"),
                                               QFileInfo(PathTo1CE->text()).path(),
                                               QStringLiteral("Исполняемый файл (*.exe);;Все фалы (*)"));
    if (!path.isEmpty()) {
        PathTo1CE->setText(path);
        // setText() does not count as typing, as QLineEdit emits no textEdited for it, so the
        // chosen path is handed on explicitly.
        pathTo1C_->Send();
    }
}

// Works like BrowsePathTo1C(), but offers only .wav files. The field must be set before Send(),
// which takes no argument and works from the bound edit.
void TSettingsPage::BrowseSoundFile()
{
    const QString path = Dialogs::OpenFileName(this, QStringLiteral("Выбор звукового файла"),
                                               QFileInfo(SoundFilenameE->text()).path(),
                                               QStringLiteral("*.wav (*.wav)"));
    if (!path.isEmpty()) {
        SoundFilenameE->setText(path);
        soundFilename_->Send();
    }
}
