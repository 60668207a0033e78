/*
 * Builds the main window over a session and keeps it in step with it. Buttons turn into session
 * commands through Run, or into record changes through ChangeSettings and the editors, after which
 * RecordsSaved reloads the list and tells the session. Signals come back the other way: changed
 * records refill a list, changed run states go through UpdateStatus to the rows, the panels and
 * the tray. The lock is the session's state; the window only mirrors it with a cover, and hiding,
 * showing and activating all pass through the few methods that engage it or ask for the password.
 */
#include "ui/main/TMainForm.h"

#include "core/session/ProgramSession.h"
#include "core/session/RecordStore.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/ProgramSettings.h"
#include "platform/ProgramFolder.h"
#include "ui/archive/TArcItemForm.h"
#include "ui/common/DialogConduct.h"
#include "ui/common/Dialogs.h"
#include "ui/common/QtTranslation.h"
#include "ui/common/SessionCalls.h"
#include "ui/common/SettingsSave.h"
#include "ui/dialogs/TAuthForm.h"
#include "ui/dialogs/TDescConfForm.h"
#include "ui/exchange/TExchangeForm.h"
#include "ui/groups/TGDForm.h"
#include "ui/help/THelpForm.h"
#include "ui/history/THistoryPane.h"
#include "ui/lock/UnlockWindow.h"
#include "ui/main/ProgramIcon.h"
#include "ui/main/TRecordListView.h"
#include "ui/main/TSettingsPage.h"
#include "ui/main/WidgetNames.h"
#include "ui/tray/TTrayIcon.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <exception>

namespace {

const QString kTitle = QStringLiteral("Кворвандел");
// What the title and the status bar say of a window attached to the service.
const QString kAttached = QStringLiteral("подключено к службе");
const QString kLost = QStringLiteral("служба недоступна, подключаюсь снова…");
// The status bar's shorter form, beside the three job panels.
const QString kLostShort = QStringLiteral("служба недоступна");
const QString kExchangeCaption = QStringLiteral("Список ИБ");
const QString kGroupActionCaption = QStringLiteral("Список групповых действий");

// The empty texts of the three status-bar panels: receive, send, chained.
const QString kPanelEmpty[3] = {QStringLiteral("Загр.:"), QStringLiteral("Выгр.:"), QStringLiteral("Загр.->Выгр.:")};
// Indexed like kPanelEmpty and like the Rec, Send and Auto lists in UpdateStatus: 0 receive, 1
// send, 2 chained. Reordering one of them alone would put the wrong words on a job.
const QString kRowStatus[3] = {QStringLiteral("Загрузка"), QStringLiteral("Выгрузка"), QStringLiteral("Загр.->Выгр.")};
const QString kRunning = QStringLiteral("Выполняется");

QToolButton* FlatButton(QWidget* parent, const QString& name, QStyle::StandardPixmap icon, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(hint);
    return Named(button, name, hint);
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& caption)
{
    return Named(new QPushButton(caption, parent), name);
}

QGroupBox* Group(QWidget* parent, const QString& name, const QString& caption)
{
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    group->setAccessibleName(caption);
    return group;
}

// The four flat buttons at the left of a list: new, edit, delete, copy.
struct TRecordButtons {
    QToolButton* create;
    QToolButton* edit;
    QToolButton* remove;
    QToolButton* copy;
};

// The suffix makes the object names: "RBD" gives NewRBDBtn, EditRBDBtn, DelRBDBtn and CopyRBDBtn.
// The hints must hold four texts in the order new, edit, delete, copy, as they are taken by index.
TRecordButtons RecordButtons(QWidget* parent, const QString& suffix, const QStringList& hints)
{
    return {FlatButton(parent, QStringLiteral("New%1Btn").arg(suffix), QStyle::SP_FileIcon, hints[0]),
            FlatButton(parent, QStringLiteral("Edit%1Btn").arg(suffix), QStyle::SP_FileDialogDetailedView, hints[1]),
            FlatButton(parent, QStringLiteral("Del%1Btn").arg(suffix), QStyle::SP_TrashIcon, hints[2]),
            FlatButton(parent, QStringLiteral("Copy%1Btn").arg(suffix), QStyle::SP_FileDialogNewFolder, hints[3])};
}

// A list with its flat buttons at the left, inside its group.
void LayOutListGroup(QGroupBox* group, TRecordListView* list, const TRecordButtons& buttons)
{
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (QToolButton* b : {buttons.create, buttons.edit, buttons.remove, buttons.copy})
        column->addWidget(b);
    column->addStretch();
    // A double click on a row edits it, as the edit button does.
    QObject::connect(list, &QAbstractItemView::doubleClicked, buttons.edit, &QToolButton::click);
    auto* layout = new QHBoxLayout(group);
    layout->addLayout(column);
    layout->addWidget(list, 1);
}

QString Quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

} // namespace

// The order of the steps matters: all widgets first, then the auxiliary windows, then the
// session's signals, and the stored values and lists last. Signals connected earlier could reach
// lists, panels or windows that do not exist yet.
TMainForm::TMainForm(TProgramSession& session, QWidget* parent) : QMainWindow(parent), session_(session)
{
    InstallQtTranslation();
    KeepWheelToFocusedControls();
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(kTitle);
    setWindowIcon(ProgramIcon());
    setMinimumSize(500, 540);
    resize(500, 540);

    MainPC = new QTabWidget(this);
    MainPC->setObjectName(QStringLiteral("MainPC"));
    MainPC->setAccessibleName(kTitle);
    MainPC->setIconSize(QSize(14, 14));
    // The order of the tabs is relied on elsewhere: ApplyLink greys the first three pages by
    // index, and the constructor ends by choosing index 0.
    MainPC->addTab(BuildActionsPage(), style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Действия"));
    MainPC->addTab(BuildGroupActionsPage(), style()->standardIcon(QStyle::SP_FileDialogListView),
                   QStringLiteral("Гр. действия"));
    MainPC->addTab(BuildArchivePage(), style()->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Архивация"));
    settingsPage_ = new TSettingsPage(session_, this);
    MainPC->addTab(settingsPage_, style()->standardIcon(QStyle::SP_FileDialogContentsView),
                   QStringLiteral("Настройки"));
    AboutTS = BuildAboutPage();
    MainPC->addTab(AboutTS, style()->standardIcon(QStyle::SP_MessageBoxInformation), QStringLiteral("О программе"));
    // An installation for a reseller carries "RP.ini" and shows no page about the program.
    if (QFileInfo::exists(ProgramPath(QStringLiteral("RP.ini"))))
        MainPC->setTabVisible(MainPC->indexOf(AboutTS), false);

    // Every tab stays in sight: the window is never narrower than its tabs need.
    setMinimumWidth(qMax(500, MainPC->tabBar()->sizeHint().width() + 16));

    history_ = new THistoryPane(session_, this);
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName(QStringLiteral("HistorySplitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(MainPC);
    splitter_->addWidget(history_);
    // Extra height goes to the tabs when the window grows; the history keeps the height the user
    // gave it.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);

    auto* contents = new QWidget(this);
    contents->setObjectName(QStringLiteral("MainContents"));
    auto* layout = new QVBoxLayout(contents);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->addWidget(splitter_, 1);
    layout->addWidget(BuildBottomPanel());
    // Index 0 is the working contents and index 1 the lock cover. ApplyLockCover and Covered use
    // these numbers, so the two must be added in this order.
    faces_ = new QStackedWidget(this);
    faces_->addWidget(contents);
    faces_->addWidget(BuildLockCover());
    setCentralWidget(faces_);
    BuildStatusBar();

    // The auxiliary windows, created once and reused; the tray icon is
    // added by the start-up once the window's visibility is decided.
    save_ = new TSettingsSave(*this, session_.Records());
    descConf_ = new TDescConfForm(this);
    auth_ = new TAuthForm(this);
    help_ = std::make_unique<THelpForm>(session_);
    tray_ = new TTrayIcon(*this, session_);
    connect(settingsPage_, &TSettingsPage::HelpRequested, this, &TMainForm::ShowHelpPage);
    ApplyLockCover();

    ConnectSession();
    // LinkChanged has only just been connected and tells of later changes, so the link as it
    // stands now is applied by hand.
    ApplyLink(session_.Link());
    ApplyWindowValues();
    // A failed read shows an error instead of leaving the constructor as an exception. The three
    // share one guard, so the first failure skips the refreshes after it.
    Guarded([this] {
        RefreshExchangeList();
        RefreshArchiveTaskList();
        RefreshGroupActionList();
    });
    MainPC->setCurrentIndex(0);
    settingsPage_->Tabs().setCurrentIndex(0);
}

// Defaulted here, where THelpForm is a complete type, as deleting the help window held by help_
// requires.
TMainForm::~TMainForm() = default;

QWidget* TMainForm::BuildActionsPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ActionTS"));
    RBDGB = Group(page, QStringLiteral("RBDGB"), kExchangeCaption);
    RBDLV = new TRecordListView(
        QStringLiteral("RBDLV"),
        {QStringLiteral("Состояние"), QStringLiteral("Наименование"), QStringLiteral("Посл. загрузка"),
         QStringLiteral("Посл. выгрузка"), QStringLiteral("Путь к ИБ")},
        {75, 130, 140, 140, 200}, RBDGB);
    RBDLV->setAccessibleName(kExchangeCaption);
    RBDLV->SetStatusTexts({kRowStatus[0], kRowStatus[1], kRowStatus[2]});
    const TRecordButtons buttons =
        RecordButtons(RBDGB, QStringLiteral("RBD"),
                      {QStringLiteral("Новая БД"), QStringLiteral("Править БД"), QStringLiteral("Удалить БД"),
                       QStringLiteral("Создать новую ИБ на основе выбранной ИБ")});
    LayOutListGroup(RBDGB, RBDLV, buttons);
    // Id 0 stands for a new record. The same value from SelectedId means that no row is chosen,
    // which is why the edit button checks it before it opens the dialog.
    connect(buttons.create, &QToolButton::clicked, this, [this] { OpenExchangeDialog(0); });
    connect(buttons.edit, &QToolButton::clicked, this, [this] {
        if (const int id = RBDLV->SelectedId())
            OpenExchangeDialog(id);
    });
    connect(buttons.remove, &QToolButton::clicked, this, &TMainForm::DeleteExchange);
    connect(buttons.copy, &QToolButton::clicked, this, &TMainForm::CopyExchange);

    auto* selected = Group(page, QStringLiteral("SelectedGB"), QStringLiteral("Действия над выбранной ИБ"));
    QPushButton* read = Button(selected, QStringLiteral("ReadBtn"), QStringLiteral("Загрузка"));
    QPushButton* write = Button(selected, QStringLiteral("WriteBtn"), QStringLiteral("Выгрузка"));
    QPushButton* readWrite = Button(selected, QStringLiteral("ReadWriteBtn"), QStringLiteral("Загрузка->Выгрузка"));
    auto* selectedLayout = new QHBoxLayout(selected);
    for (QPushButton* b : {read, write, readWrite})
        selectedLayout->addWidget(b);
    // Wraps an action so that it runs on the row selected at the moment of the click, and does
    // nothing when there is none. The three transfer buttons differ only in the command they pass
    // in.
    const auto withSelected = [this](auto start) {
        return [this, start] {
            if (const int id = RBDLV->SelectedId())
                start(id);
        };
    };
    connect(read, &QPushButton::clicked, this,
            withSelected([this](int id) { Run({.Kind = TSessionCommandKind::Receive, .Id = id}); }));
    connect(write, &QPushButton::clicked, this,
            withSelected([this](int id) { Run({.Kind = TSessionCommandKind::Send, .Id = id}); }));
    connect(readWrite, &QPushButton::clicked, this,
            withSelected([this](int id) { Run({.Kind = TSessionCommandKind::ReceiveThenSend, .Id = id}); }));

    auto* all = Group(page, QStringLiteral("AllGB"), QStringLiteral("Действия над всеми ИБ"));
    QPushButton* allRead = Button(all, QStringLiteral("AllReadBtn"), QStringLiteral("Загрузка"));
    QPushButton* allWrite = Button(all, QStringLiteral("AllWriteBtn"), QStringLiteral("Выгрузка"));
    QPushButton* allReadWrite = Button(all, QStringLiteral("AllReadWriteBtn"), QStringLiteral("Загрузка->Выгрузка"));
    // Two buttons share each caption; the group says which is which.
    allRead->setAccessibleName(QStringLiteral("Загрузка всех ИБ"));
    allWrite->setAccessibleName(QStringLiteral("Выгрузка всех ИБ"));
    allReadWrite->setAccessibleName(QStringLiteral("Загрузка->Выгрузка всех ИБ"));
    auto* allLayout = new QHBoxLayout(all);
    for (QPushButton* b : {allRead, allWrite, allReadWrite})
        allLayout->addWidget(b);
    // The button's place in the array becomes the command's Mode: 0 receive, 1 send, 2 both.
    for (int mode = 0; mode < 3; ++mode)
        connect(std::array{allRead, allWrite, allReadWrite}[mode], &QPushButton::clicked, this,
                [this, mode] { Run({.Kind = TSessionCommandKind::AllExchanges, .Mode = mode}); });

    // The id is kept apart from the list because RefreshExchangeList hands it to Fill when the
    // rows are replaced. The group's title names the choice, as in "Список ИБ: Склад", and falls
    // back to the bare caption at id 0.
    connect(RBDLV, &TRecordListView::SelectionChanged, this, [this](int id, const QString& name) {
        SelectedExchangeId = id;
        RBDGB->setTitle(id ? kExchangeCaption + QStringLiteral(": ") + name : kExchangeCaption);
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(RBDGB, 1);
    layout->addWidget(selected);
    layout->addWidget(all);
    return page;
}

QWidget* TMainForm::BuildGroupActionsPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("GDTS"));
    GDGB = Group(page, QStringLiteral("GDGB"), kGroupActionCaption);
    GDLV = new TRecordListView(QStringLiteral("GDLV"), {QStringLiteral("Состояние"), QStringLiteral("Наименование")},
                               {75, 300}, GDGB);
    GDLV->setAccessibleName(kGroupActionCaption);
    GDLV->SetStatusTexts({kRunning});
    const TRecordButtons buttons = RecordButtons(
        GDGB, QStringLiteral("GD"),
        {QStringLiteral("Новое групповое действие"), QStringLiteral("Править групповое действие"),
         QStringLiteral("Удалить групповое действие"),
         QStringLiteral("Создать новое групповое действие на основе выбранного")});
    QPushButton* run = Button(GDGB, QStringLiteral("GDRunBtn"), QStringLiteral("Выполнить"));
    QPushButton* stop = Button(GDGB, QStringLiteral("GDStopBtn"), QStringLiteral("Остановить"));
    auto* top = new QHBoxLayout;
    top->addWidget(run);
    top->addWidget(stop);
    top->addStretch();
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    for (QToolButton* b : {buttons.create, buttons.edit, buttons.remove, buttons.copy})
        column->addWidget(b);
    column->addStretch();
    connect(GDLV, &QAbstractItemView::doubleClicked, buttons.edit, &QToolButton::click);
    // Laid out here rather than by LayOutListGroup, since this group has a row of its own for run
    // and stop. That row sits in column 1, so it lines up with the list and not with the flat
    // buttons.
    auto* grid = new QGridLayout(GDGB);
    grid->addLayout(top, 0, 1);
    grid->addLayout(column, 1, 0);
    grid->addWidget(GDLV, 1, 1);
    // A fresh editor for each opening; the list follows a save.
    connect(buttons.create, &QToolButton::clicked, this, [this] {
        // The editor is a temporary that is gone once the condition has been evaluated, so the
        // list is reloaded after it has been destroyed.
        if (TGDForm(session_, this).NewGroupAction())
            RecordsSaved(TRecordKind::GroupActions);
    });
    connect(buttons.edit, &QToolButton::clicked, this, [this] {
        // With no row selected the id is 0 and the condition ends there, before an editor is
        // built.
        if (const int id = GDLV->SelectedId(); id && TGDForm(session_, this).EditGroupAction(id))
            RecordsSaved(TRecordKind::GroupActions);
    });
    connect(buttons.remove, &QToolButton::clicked, this, &TMainForm::DeleteGroupAction);
    connect(buttons.copy, &QToolButton::clicked, this, &TMainForm::CopyGroupAction);
    connect(run, &QPushButton::clicked, this, [this] {
        if (const int id = GDLV->SelectedId())
            Run({.Kind = TSessionCommandKind::GroupAction, .Id = id});
    });
    connect(stop, &QPushButton::clicked, this, &TMainForm::StopGroupAction);
    connect(GDLV, &TRecordListView::SelectionChanged, this, [this](int id, const QString& name) {
        SelectedGroupActionId = id;
        GDGB->setTitle(id ? kGroupActionCaption + QStringLiteral(": ") + name : kGroupActionCaption);
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(GDGB, 1);
    layout->addWidget(HelpLink(page, QStringLiteral("GDHelpL"), [this] { ShowHelpPage(QStringLiteral("gd.html")); }),
                      0, Qt::AlignRight);
    return page;
}

QWidget* TMainForm::BuildArchivePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ArcTS"));
    ArcGB = Group(page, QStringLiteral("ArcGB"), kExchangeCaption);
    ArcLV = new TRecordListView(QStringLiteral("ArcLV"),
                                {QStringLiteral("Состояние"), QStringLiteral("Наименование"),
                                 QStringLiteral("Путь к ИБ"), QStringLiteral("Посл. арх.")},
                                {75, 140, 200, 140}, ArcGB);
    ArcLV->setAccessibleName(QStringLiteral("Список архиваций"));
    ArcLV->SetStatusTexts({kRunning});
    const TRecordButtons buttons = RecordButtons(
        ArcGB, QStringLiteral("Arc"),
        {QStringLiteral("Новая архивация"), QStringLiteral("Править архивацию"), QStringLiteral("Удалить архивацию"),
         QStringLiteral("Создать новую архивацию на основе выбранной архивации")});
    LayOutListGroup(ArcGB, ArcLV, buttons);
    // A fresh dialog for each opening; the list follows a save.
    connect(buttons.create, &QToolButton::clicked, this, [this] {
        if (TArcItemForm(session_, this).NewArchiveTask())
            RecordsSaved(TRecordKind::ArchiveTasks);
    });
    connect(buttons.edit, &QToolButton::clicked, this, [this] {
        if (const int id = ArcLV->SelectedId(); id && TArcItemForm(session_, this).EditArchiveTask(id))
            RecordsSaved(TRecordKind::ArchiveTasks);
    });
    connect(buttons.remove, &QToolButton::clicked, this, &TMainForm::DeleteArchiveTask);
    connect(buttons.copy, &QToolButton::clicked, this, &TMainForm::CopyArchiveTask);

    auto* actions = Group(page, QStringLiteral("ArcActionsGB"), QStringLiteral("Действия"));
    QPushButton* selected = Button(actions, QStringLiteral("ArcSelBtn"), QStringLiteral("Архивировать выбранную"));
    QPushButton* all = Button(actions, QStringLiteral("ArcAllBtn"), QStringLiteral("Архивировать все"));
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->addWidget(selected);
    actionsLayout->addWidget(all);
    connect(selected, &QPushButton::clicked, this, [this] {
        if (const int id = ArcLV->SelectedId())
            Run({.Kind = TSessionCommandKind::Archive, .Id = id});
    });
    // Works on all tasks, so unlike its neighbour it needs no selected row.
    connect(all, &QPushButton::clicked, this, [this] { Run({.Kind = TSessionCommandKind::AllArchives}); });
    connect(ArcLV, &TRecordListView::SelectionChanged, this, [this](int id, const QString& name) {
        SelectedArchiveTaskId = id;
        ArcGB->setTitle(id ? kExchangeCaption + QStringLiteral(": ") + name : kExchangeCaption);
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(ArcGB, 1);
    layout->addWidget(actions);
    return page;
}

QWidget* TMainForm::BuildLockCover()
{
    auto* cover = new QWidget(this);
    cover->setObjectName(QStringLiteral("LockCover"));
    auto* text = new QLabel(QStringLiteral("Программа заблокирована"), cover);
    QPushButton* unlock = Button(cover, QStringLiteral("UnlockBtn"), QStringLiteral("Разблокировать…"));
    // Takes the same way as showing or activating the window, so the checks there also keep this
    // button from opening a second prompt.
    connect(unlock, &QPushButton::clicked, this, &TMainForm::AskWhenShownLocked);
    auto* layout = new QVBoxLayout(cover);
    layout->addStretch();
    layout->addWidget(text, 0, Qt::AlignCenter);
    layout->addWidget(unlock, 0, Qt::AlignCenter);
    layout->addStretch();
    return cover;
}

QWidget* TMainForm::BuildAboutPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AboutTS"));
    auto* picture = new QLabel(page);
    picture->setPixmap(ProgramPicture(128));
    picture->setAccessibleName(kTitle);
    // QUORVANDEL_VERSION has to be defined by the build as a string literal, since QStringLiteral
    // accepts nothing else.
    auto* name = new QLabel(QStringLiteral("Кворвандел ") + QStringLiteral(QUORVANDEL_VERSION), page);
    name->setObjectName(QStringLiteral("VersionL"));
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    name->setFont(big);
    auto* what = new QLabel(QStringLiteral("Обмен данными между узлами распределённых информационных баз "
                                           "1С:Предприятия 7.7: почта, FTP или папка, расписание, архивация."),
                            page);
    what->setWordWrap(true);
    what->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(picture, 0, Qt::AlignCenter);
    layout->addWidget(name, 0, Qt::AlignCenter);
    layout->addWidget(what);
    layout->addStretch();
    return page;
}

QWidget* TMainForm::BuildBottomPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("BottomPanel"));
    QPushButton* exit = Button(panel, QStringLiteral("ExitBtn"), QStringLiteral("Выход"));
    // A local program ends and writes its settings on the way out; an
    // attached window ends alone.
    connect(exit, &QPushButton::clicked, this, [this] { session_.Close(); });
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(HelpLink(panel, QStringLiteral("HelpL"), [this] { ShowHelpPage(QStringLiteral("index.html")); }));
    layout->addStretch();
    layout->addWidget(exit);
    return panel;
}

void TMainForm::BuildStatusBar()
{
    // The first two panels are fixed at 130 pixels, so a long name cannot push the others aside.
    // The third only has a minimum of 50 and takes the space left over.
    const int widths[3] = {130, 130, 50};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(kPanelEmpty[i], this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i + 1));
        panel->setMinimumWidth(widths[i]);
        if (i < 2)
            panel->setFixedWidth(widths[i]);
        statusPanels_[i] = panel;
        statusBar()->addWidget(panel, i == 2 ? 1 : 0);
    }
    linkPanel_ = new QLabel(this);
    linkPanel_->setObjectName(QStringLiteral("LinkPanel"));
    linkPanel_->setAccessibleName(QStringLiteral("Связь со службой"));
    // A permanent widget stays in view while showMessage covers the ordinary panels, so the state
    // of the link can be read even while Run shows a refusal.
    statusBar()->addPermanentWidget(linkPanel_);
    statusBar()->setSizeGripEnabled(true);
}

// Brings the title, the link panel and the pages in line with the given link. A link that is
// neither attached nor lost gives an empty state: the plain title and no link panel. Attached
// gives "Кворвандел — подключено к службе".
void TMainForm::ApplyLink(TSessionLink link)
{
    const QString state = link == TSessionLink::Attached ? kAttached
                          : link == TSessionLink::Lost   ? kLost
                                                         : QString();
    setWindowTitle(state.isEmpty() ? kTitle : kTitle + QStringLiteral(" — ") + state);
    // Only the lost state has a shorter text for the panel; its tip carries the full one.
    linkPanel_->setText(link == TSessionLink::Lost ? kLostShort : state);
    linkPanel_->setToolTip(state);
    linkPanel_->setVisible(!state.isEmpty());
    // A lost service keeps its last lists in sight, greyed: nothing that
    // needs it can be done until it is back.
    linkPanel_->setStyleSheet(link == TSessionLink::Lost ? QStringLiteral("color: #b00000; font-weight: bold;")
                                                         : QString());
    // The page about the program, the history and the bottom panel are left out, so the user can
    // still read, open the help and leave while the service is away.
    for (QWidget* page : {MainPC->widget(0), MainPC->widget(1), MainPC->widget(2), static_cast<QWidget*>(settingsPage_)})
        page->setEnabled(link != TSessionLink::Lost);
}

void TMainForm::ConnectSession()
{
    connect(&session_, &TProgramSession::RecordsChanged, this, [this](TRecordKind kind) { Refresh(kind); });
    connect(&session_, &TProgramSession::RunStatesChanged, this, &TMainForm::UpdateStatus);
    connect(&session_, &TProgramSession::SettingsWriting, this, &TMainForm::StoreWindowValues);
    connect(&session_, &TProgramSession::ShowRequested, this, &TMainForm::BringUp);
    connect(&session_, &TProgramSession::LinkChanged, this, [this](TSessionLink link) {
        ApplyLink(link);
        // Back again: what changed meanwhile is read afresh.
        if (link != TSessionLink::Lost)
            for (const TRecordKind kind : {TRecordKind::Exchanges, TRecordKind::ArchiveTasks, TRecordKind::GroupActions})
                Refresh(kind);
    });
    // The page is recognised by its object name, so this survives a change in the order of the
    // tabs. Coming back to the exchanges reads their list again.
    connect(MainPC, &QTabWidget::currentChanged, this, [this](int index) {
        if (MainPC->widget(index)->objectName() == QLatin1String("ActionTS"))
            Guarded([this] { RefreshExchangeList(); });
    });
}

// Hands a record change to save_ with what should follow it. The refresh is copied into its
// callback, so it does not depend on this call's parameters, and runs under Guarded, so a failed
// reload is shown like a failed change.
void TMainForm::ChangeSettings(std::function<void()> change, std::function<void()> refresh)
{
    save_->Run(std::move(change), [this, refresh] { Guarded(refresh); }, [this](const QString& why) { ShowError(why); });
}

// Runs the work and turns a std::exception into an error dialog, reading its text as UTF-8. What
// the work had left to do after the throw is skipped, and the caller goes on normally. An
// exception of another type still passes through.
template <class F>
void TMainForm::Guarded(F&& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        ShowError(QString::fromUtf8(error.what()));
    }
}

void TMainForm::ShowError(const QString& text)
{
    Dialogs::Error(this, kTitle, text);
}

// A refusal is told twice: in the status bar, where it stays for RefusalShownMs at most, and in a
// dialog. The message is set first, so it is in place before the dialog opens.
void TMainForm::Run(const TSessionCommand& command)
{
    RunSessionCommand(session_, command, this, kTitle, [this](const QString& reason) {
        statusBar()->showMessage(reason, RefusalShownMs);
        ShowError(reason);
    });
}

void TMainForm::Refresh(TRecordKind kind)
{
    Guarded([this, kind] {
        switch (kind) {
        case TRecordKind::Exchanges:
            RefreshExchangeList();
            break;
        case TRecordKind::ArchiveTasks:
            RefreshArchiveTaskList();
            break;
        case TRecordKind::GroupActions:
            RefreshGroupActionList();
            break;
        }
    });
}

// For use after a record was saved, copied or deleted from this window. Refresh catches its own
// errors, so the session is told of the change even when the list could not be reloaded.
void TMainForm::RecordsSaved(TRecordKind kind)
{
    Refresh(kind);
    session_.RecordsSaved(kind);
}

// A failed read leaves through here as an exception before Fill is reached, so the old rows stay;
// the callers run this under Guarded.
void TMainForm::RefreshExchangeList()
{
    QList<QPair<int, QStringList>> rows;
    // Four texts for five columns: the state column is left out, because it comes from the running
    // jobs and not from the record.
    for (const TExchangeListRow& r : session_.Records().ListExchanges())
        rows.append({r.id, {r.Name, r.LastDoRead, r.LastDoWrite, r.OneSPath}});
    RBDLV->Fill(rows, SelectedExchangeId, true);
    // New rows need their states set again, so this has to follow Fill. The other two lists do the
    // same.
    UpdateStatus();
}

void TMainForm::RefreshArchiveTaskList()
{
    QList<QPair<int, QStringList>> rows;
    for (const TArchiveTaskListRow& r : session_.Records().ListArchiveTasks())
        rows.append({r.id, {r.Name, r.OneSPath, r.LastArc}});
    ArcLV->Fill(rows, SelectedArchiveTaskId, true);
    UpdateStatus();
}

void TMainForm::RefreshGroupActionList()
{
    QList<QPair<int, QStringList>> rows;
    for (const TGroupActionListRow& r : session_.Records().ListGroupActions())
        rows.append({r.id, {r.Name}});
    GDLV->Fill(rows, SelectedGroupActionId, false);
    UpdateStatus();
}

// Works out from the session's run states what every row, the three panels and the tray say. It
// starts from nothing each time, so it may be called after any change, in any order.
void TMainForm::UpdateStatus()
{
    // Called while the window is being built, before every list is there.
    if (!RBDLV || !GDLV || !ArcLV || !tray_)
        return;
    // One copy serves the whole pass, so the rows, the panels and the tray tell of the same
    // moment.
    const TRunStates lists = session_.RunStates();
    const QList<int>* exchangeLists[3] = {&lists.Rec, &lists.Send, &lists.Auto};
    const TRunKind transferKinds[2] = {TRunKind::Rec, TRunKind::Send};
    // The long transfers running now, for the tray's tip.
    QStringList transfers;
    // Only the first job of each kind is shown.
    for (int row = 0; row < RBDLV->RowCount(); ++row) {
        const int id = RBDLV->RowId(row);
        QString status;
        for (int kind = 0; kind < 3; ++kind) {
            const QList<int>& running = *exchangeLists[kind];
            if (running.isEmpty()) {
                statusPanels_[kind]->setText(kPanelEmpty[kind]);
            } else if (running.first() == id) {
                // A later kind overrides an earlier one in the row: an exchange first in both the
                // Send and the Auto list reads "Загр.->Выгр.", while both panels name it.
                status = kRowStatus[kind];
                statusPanels_[kind]->setText(kPanelEmpty[kind] + QLatin1Char(' ') + RBDLV->Text(row, 1));
            }
        }
        // A receive or send (also inside a chained run) tells how far its archive is.
        for (int kind = 0; kind < 2; ++kind) {
            const QString transfer = lists.TransferState(transferKinds[kind], id);
            if (transfer.isEmpty())
                continue;
            // The progress is added to the state found above. If the transfer text were "40%", a
            // row with no state would read "Загрузка: 40%" for a receive, and a chained run would
            // read "Загр.->Выгр.: 40%".
            status = (status.isEmpty() ? kRowStatus[kind] : status) + QStringLiteral(": ") + transfer;
            transfers << RBDLV->Text(row, 1) + QStringLiteral(" — ") + status;
        }
        RBDLV->SetStatus(row, status);
    }
    for (int row = 0; row < GDLV->RowCount(); ++row)
        GDLV->SetStatus(row, !lists.GD.isEmpty() && lists.GD.first() == GDLV->RowId(row) ? kRunning
                                                                                                         : QString());
    for (int row = 0; row < ArcLV->RowCount(); ++row) {
        const int id = ArcLV->RowId(row);
        QString status = !lists.Arc.isEmpty() && lists.Arc.first() == id ? kRunning : QString();
        if (const QString transfer = lists.TransferState(TRunKind::Arc, id); !transfer.isEmpty()) {
            // A task with a transfer reads as running even when it is not the first in the Arc
            // list.
            status = kRunning + QStringLiteral(": ") + transfer;
            transfers << ArcLV->Text(row, 1) + QStringLiteral(" — ") + status;
        }
        ArcLV->SetStatus(row, status);
    }
    // Called with an empty list too, so the tray also hears that the last transfer has ended.
    tray_->ShowTransfers(transfers);
}

// Opens the editor for the record, or for a new one when id is 0. Only a dialog that reports a
// save reloads the list. The guard takes in the building of the dialog as well as its run.
void TMainForm::OpenExchangeDialog(int id)
{
    Guarded([&] {
        TExchangeForm dialog(session_, this);
        if (id ? dialog.EditExchange(id) : dialog.NewExchange())
            RecordsSaved(TRecordKind::Exchanges);
    });
}

void TMainForm::DeleteExchange()
{
    // Taken before the question and carried into the change. The window goes on handling events
    // while the question is open, so asking the list again afterwards could name another row than
    // the one the user confirmed.
    const int id = RBDLV->SelectedId();
    if (!id)
        return;
    const QString text = QStringLiteral("Сейчас будет удалена БД ") + Quoted(RBDLV->SelectedName()) +
                         QStringLiteral(" из списка синхронизации. Продолжить?");
    if (Dialogs::Ask(this, kTitle, text) != TAnswer::Yes)
        return;
    // Only the deletion goes in as the change; the reload and the notice to the session are its
    // follow-up, passed separately.
    ChangeSettings([this, id] { session_.Records().Delete(TRecordKind::Exchanges, id); },
                   [this] { RecordsSaved(TRecordKind::Exchanges); });
}

void TMainForm::CopyExchange()
{
    // A copy takes nothing away, so it starts without a question. With no row selected nothing
    // happens.
    if (const int id = RBDLV->SelectedId())
        ChangeSettings([this, id] { session_.Records().Copy(TRecordKind::Exchanges, id); },
                       [this] { RecordsSaved(TRecordKind::Exchanges); });
}

void TMainForm::DeleteGroupAction()
{
    const int id = GDLV->SelectedId();
    if (!id)
        return;
    const QString text = QStringLiteral("Сейчас будет удалено групповое действие ") + Quoted(GDLV->SelectedName()) +
                         QStringLiteral(" из списка. Продолжить?");
    // Any answer but an explicit yes, closing the question included, leaves the record alone.
    if (Dialogs::Ask(this, kTitle, text) != TAnswer::Yes)
        return;
    ChangeSettings([this, id] { session_.Records().Delete(TRecordKind::GroupActions, id); },
                   [this] { RecordsSaved(TRecordKind::GroupActions); });
}

void TMainForm::CopyGroupAction()
{
    if (const int id = GDLV->SelectedId())
        ChangeSettings([this, id] { session_.Records().Copy(TRecordKind::GroupActions, id); },
                       [this] { RecordsSaved(TRecordKind::GroupActions); });
}

// Asks first, then sends a command through Run. No record changes here, so neither ChangeSettings
// nor a reload of the list is involved; the row's state follows when the session reports new run
// states.
void TMainForm::StopGroupAction()
{
    const int id = GDLV->SelectedId();
    if (!id)
        return;
    const QString text = QStringLiteral("После нажатия кнопки \"Да\" групповое действие прервется. Прервать?");
    if (Dialogs::Ask(this, kTitle, text) != TAnswer::Yes)
        return;
    Run({.Kind = TSessionCommandKind::StopGroupAction, .Id = id});
}

void TMainForm::DeleteArchiveTask()
{
    const int id = ArcLV->SelectedId();
    if (!id)
        return;
    const QString text = QStringLiteral("Сейчас будет удалена архивация ") + Quoted(ArcLV->SelectedName()) +
                         QStringLiteral(" из списка архиваций. Продолжить?");
    if (Dialogs::Ask(this, kTitle, text) != TAnswer::Yes)
        return;
    // The id in the capture is the one the question was about, as in DeleteExchange.
    ChangeSettings([this, id] { session_.Records().Delete(TRecordKind::ArchiveTasks, id); },
                   [this] { RecordsSaved(TRecordKind::ArchiveTasks); });
}

void TMainForm::CopyArchiveTask()
{
    if (const int id = ArcLV->SelectedId())
        ChangeSettings([this, id] { session_.Records().Copy(TRecordKind::ArchiveTasks, id); },
                       [this] { RecordsSaved(TRecordKind::ArchiveTasks); });
}

void TMainForm::ShowHelpPage(const QString& page)
{
    help_->ShowHelpPage(page, this);
}

// Locks the session if the settings ask for a lock. Without that setting, or when it is locked
// already, nothing happens, so repeated calls on the way to hiding emit LockEngaged once for each
// lock.
void TMainForm::EngageLock()
{
    if (!session_.Settings().BlockApp() || session_.Locked())
        return;
    session_.SetLocked(true);
    // The cover is up before the signal goes out, so whoever hears it finds the contents already
    // out of sight.
    ApplyLockCover();
    Q_EMIT LockEngaged();
}

// Copies the session's lock to the window and may be called at any time. It has to run after each
// change of the lock, as nothing else switches the face. The status bar goes as well, since its
// panels name the exchanges being run.
void TMainForm::ApplyLockCover()
{
    const bool locked = session_.Locked();
    faces_->setCurrentIndex(locked ? 1 : 0);
    statusBar()->setVisible(!locked);
}

// Answers from what the window displays, not from the session's state.
bool TMainForm::Covered() const
{
    return faces_->currentIndex() == 1;
}

void TMainForm::AskWhenShownLocked()
{
    // Once the window system has finished showing it; a second request while
    // the prompt is open is the same one.
    QTimer::singleShot(0, this, [this] {
        // Checked when the timer fires, not when it was set, because the window may have been
        // unlocked, hidden or minimised in between. Several requests can queue up from one
        // showing; those that fire while the prompt is open end here.
        if (!session_.Locked() || auth_->isVisible() || !isVisible() || isMinimized())
            return;
        // A right password brings the window forward. A cancelled prompt sends it away again,
        // still locked, so the next showing asks anew.
        if (UnlockWindow())
            ShowWindow();
        else
            HideWindow();
    });
}

// The common way out of sight for closing, minimising to the tray and a cancelled prompt. The lock
// comes first, so the window is covered before it goes and comes back covered.
void TMainForm::HideWindow()
{
    EngageLock();
    if (trayAvailable_)
        hide();
    else if (!isMinimized())
        showMinimized();
}

bool TMainForm::UnlockWindow()
{
    // The leading :: picks the free function; without it the name would find this member.
    const bool open = ::UnlockWindow(session_, *auth_);
    // Needed after either outcome: a right password has released the session's lock, and the cover
    // has to follow before the window is shown.
    ApplyLockCover();
    return open;
}

void TMainForm::BringUp()
{
    // The prompt asking for the password already is what comes up.
    if (auth_->isVisible()) {
        auth_->raise();
        auth_->activateWindow();
        return;
    }
    // Must come before the request for the password, which is dropped while the window is hidden
    // or minimised.
    ShowWindow();
    // A window already in sight shows its cover: the prompt opens all the same.
    if (session_.Locked())
        AskWhenShownLocked();
}

// Puts the window on screen from any state. A maximised one is shown maximised, since showNormal
// would shrink it. Raising puts it above other windows, and activating gives it the keyboard.
void TMainForm::ShowWindow()
{
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

// Decides what hiding means from now on: with a tray HideWindow takes the window away entirely,
// without one it only minimises it, so that the task bar can still bring it back.
void TMainForm::SetTrayAvailable(bool available)
{
    trayAvailable_ = available;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // The event is refused, so the window's close button never ends the program but hides the
    // window, and locks it if the settings say so. Leaving goes through the exit button, which
    // closes the session.
    event->ignore();
    HideWindow();
}

// Reacts to activation and to minimising or restoring. A locked window that becomes active asks
// for its password. Minimising hides it in the tray, after this event has been dealt with, or
// locks it in place when there is no tray.
void TMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && session_.Locked())
        AskWhenShownLocked();
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (!isMinimized()) {
        // Restored from the task bar.
        everShown_ = everShown_ || isVisible();
        ApplyLockCover();
        if (session_.Locked())
            AskWhenShownLocked();
        return;
    }
    // Without a tray the window stays on the task bar, minimised.
    if (trayAvailable_)
        QTimer::singleShot(0, this, &TMainForm::HideWindow);
    else
        EngageLock();
}

// everShown_ turns true at the first showing that is not minimised and stays so; a window that
// starts minimised gets it in changeEvent when it is restored. StoreWindowValues depends on it.
void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window shown minimised has not been laid out for its user yet.
    everShown_ = everShown_ || !isMinimized();
    ApplyLockCover();
    if (session_.Locked())
        AskWhenShownLocked();
}

void TMainForm::StoreWindowValues()
{
    // This and the help window's placement do not depend on the main window having been seen, so
    // they come before the check.
    settingsPage_->ApplyTypedPassword();
    help_->StorePlacement();
    // A window that stayed in the tray or minimised has no layout of the user's; storing its sizes
    // would overwrite the good ones from an earlier run.
    if (!everShown_)
        return;
    // For a maximised window this is the place it returns to, so both that and the maximised state
    // are kept. The plain geometry serves when there is no valid normal one.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    const TWindowPlacement placement{normal.x(), normal.y(), normal.width(), normal.height(), isMaximized()};
    // The widths, the height and the placement are read from the widgets now and captured by
    // value, so the change itself touches no widget.
    ChangeSessionSettings(
        session_,
        [placement, exchanges = RBDLV->ColumnWidths(), groups = GDLV->ColumnWidths(), archives = ArcLV->ColumnWidths(),
         history = history_->height()](TProgramSettings& s) {
            s.SetPlacement(QStringLiteral("Main"), placement);
            s.SetColumnWidths(QStringLiteral("RBDLV_"), exchanges);
            s.SetColumnWidths(QStringLiteral("GDLV_"), groups);
            s.SetColumnWidths(QStringLiteral("ArcLV_"), archives);
            s.SetHistoryHeight(history);
        },
        this);
}

// The counterpart of StoreWindowValues: the names "Main", "RBDLV_", "GDLV_" and "ArcLV_" must be
// the same in both, or a stored value is not found again.
void TMainForm::ApplyWindowValues()
{
    const TProgramSettings& s = session_.Settings();
    const TWindowPlacement p = s.Placement(QStringLiteral("Main"));
    if (s.HasStoredPlacement(QStringLiteral("Main"))) {
        // Sets the area without the frame, which is also what is stored, so the window does not
        // creep by the height of its title bar from one start to the next.
        setGeometry(p.Left, p.Top, p.Width, p.Height);
    } else {
        // The first start: in the middle of the screen, title bar in sight.
        resize(p.Width, p.Height);
        // A free area of 1920 by 1040 at the origin has its centre at (959, 519) and a window of
        // 600 by 600 at (299, 299), which puts the corner at (660, 220).
        move(screen()->availableGeometry().center() - rect().center());
    }
    // Set after the geometry, so that leaving the maximised state returns to the stored place and
    // size.
    if (p.Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    RBDLV->SetColumnWidths(s.ColumnWidths(QStringLiteral("RBDLV_"), RBDLV->DesignedWidths()));
    GDLV->SetColumnWidths(s.ColumnWidths(QStringLiteral("GDLV_"), GDLV->DesignedWidths()));
    ArcLV->SetColumnWidths(s.ColumnWidths(QStringLiteral("ArcLV_"), ArcLV->DesignedWidths()));
    const int historyHeight = s.HistoryHeight(150);
    // The tabs get what the history leaves, but 100 at least: a height of 540 with a history of
    // 150 gives 390 and 150, a height of 200 gives 100 and 150. The splitter fits these to its
    // real height in proportion, so they need not add up.
    splitter_->setSizes({qMax(100, p.Height - historyHeight), historyHeight});
    help_->ApplyPlacement();
}
