/*
 * Lets the user create or edit one archive task in a tabbed dialog and stores the result.
 * NewArchiveTask and EditArchiveTask set id_ and loaded_, fill the widgets through Put and run the
 * dialog modally; Confirm checks the input, gathers it with Values and hands the saving to save_.
 * Which fields are enabled is worked out by the Apply methods, after Put and whenever a
 * controlling widget changes. The registered infobases, the format and the users are looked up on
 * worker threads, and their results come back to the dialog's thread as queued calls, so widgets
 * are touched on that thread alone.
 */
#include "ui/archive/TArcItemForm.h"

#include "core/engine/infobase/InfobaseFolders.h"
#include "core/engine/infobase/InfobaseUsers.h"
#include "core/engine/jobs/EventCommands.h"
#include "core/session/ProgramSession.h"
#include "core/session/RecordStore.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/StorageError.h"
#include "platform/OneCRegistry.h"
#include "ui/common/DialogConduct.h"
#include "ui/common/Dialogs.h"
#include "ui/common/NumberFields.h"
#include "ui/common/SessionCalls.h"
#include "ui/common/SettingsSave.h"
#include "ui/common/TimePicker.h"
#include "ui/dialogs/TDescConfForm.h"
#include "ui/help/THelpForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

namespace {

const QString kTitle = QStringLiteral("Настройка архивации ИБ");
const QString kUsersHint = QStringLiteral("Смотрите как подстроить конфигурацию (?)------>");

// Returns the widget it was given, so that creation, naming and assignment fit in one expression.
// The widget has no parent yet; it gets one when its layout is installed or its tab is added.
template <class W>
W* Named(W* widget, const QString& objectName, const QString& accessibleName)
{
    widget->setObjectName(objectName);
    widget->setAccessibleName(accessibleName);
    return widget;
}

QLineEdit* Field(const QString& name, const QString& caption, bool secret = false)
{
    auto* edit = Named(new QLineEdit, name, caption);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Number fields without limits of their own take what an integer column holds.
QSpinBox* Number(const QString& name, const QString& caption, int low = 0, int high = std::numeric_limits<int>::max())
{
    auto* spin = Named(new TSpinBox, name, caption);
    // A spin box clamps what it is given: a stored port of 0 in a field with the range 1 to 65535
    // shows as 1, and Values then returns 1.
    spin->setRange(low, high);
    return spin;
}

QToolButton* BrowseButton(const QString& name, const QString& hint)
{
    auto* button = Named(new QToolButton, name, hint);
    button->setText(QStringLiteral("..."));
    button->setToolTip(hint);
    return button;
}

// The buddy link does more than lead the focus: Enable finds the labels of a field through it. A
// caption added without it would stay enabled beside a disabled field.
QLabel* Buddy(const QString& caption, QWidget* field)
{
    auto* label = new QLabel(caption);
    label->setBuddy(field);
    return label;
}

// A field and the labels that name it are enabled together.
void Enable(std::initializer_list<QWidget*> fields, bool on)
{
    for (QWidget* field : fields) {
        field->setEnabled(on);
        // A field may have several labels, as FTPFileEdit has its caption and its hint, so the
        // search does not stop at the first match. It starts from the top-level window, so the
        // field has to be placed in the dialog before its labels can be found.
        for (QLabel* label : field->window()->findChildren<QLabel*>())
            if (label->buddy() == field)
                label->setEnabled(on);
    }
}

// A chosen radio button without the other being set in between.
void Choose(QRadioButton* on, QRadioButton* off)
{
    off->setChecked(false);
    // The two buttons share a page and are auto-exclusive. Qt ignores an attempt to uncheck the
    // checked button of such a group, so if `off` was the chosen one, it is this call that clears
    // it.
    on->setChecked(true);
}

// A folder for dumps must name a folder below the root: an empty one would
// put the dumps, passwords and all, into the working or the root folder.
bool IsUsableDumpFolder(const QString& path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return false;
    // The path is cleaned before the comparison, so other spellings of the root, such as
    // "/srv/..", are refused too.
    return QDir::cleanPath(trimmed) != QLatin1String("/");
}

const QStringList kEventCaptions = {
    QStringLiteral("Выполнять перед арзхивацией"), QStringLiteral("Выполнять после архивации"),
    QStringLiteral("Выполнять после успешной архивации"), QStringLiteral("Выполнять после неуспешной архивации")};
// Each key belongs to the caption at the same position in kEventCaptions, so both lists must keep
// one order. A key is also the stem of the stored option names and of the widget names:
// BeforeEvent gives the options BeforeEvent, BeforeEventEdit and BeforeEventWait. With a key
// renamed, Put would no longer find the options of tasks already stored.
const QStringList kEventKeys = {QStringLiteral("BeforeEvent"), QStringLiteral("AfterEvent"),
                                QStringLiteral("AfterEventSuc"), QStringLiteral("AfterEventFail")};

// The task a new archive starts from.
ArchiveTask NewTaskValues()
{
    // The one-letter values are codes that Put and Values translate: StoreType is "l" for local or
    // "f" for FTP, FTPMode is "p" for passive or "a" otherwise, ArcAuto is "a" for automatic or
    // "m" otherwise, AutoType is "d" for days of the week or "m" for monthly.
    ArchiveTask t;
    t.Name = QStringLiteral("Новая архивация");
    t.StoreType = QStringLiteral("l");
    t.FTPPort = 21;
    t.FTPMode = QStringLiteral("a");
    t.FTPProxyType = 0;
    t.FTPProxyPort = 8080;
    t.ArcAuto = QStringLiteral("m");
    t.AutoType = QStringLiteral("d");
    // This is the position of "Каждый день" in AutoDayCB, so a new task is set to run every day
    // once the automatic start is switched on.
    t.AutoDay = 7;
    t.AutoMonthDay = 1;
    t.TryCount = 1;
    t.AutoClosePause = 120;
    QList<std::pair<QString, QString>> options;
    for (const QString& key : kEventKeys)
        options << std::pair{key, QStringLiteral("0")} << std::pair{key + QStringLiteral("Edit"), QString()}
                << std::pair{key + QStringLiteral("Wait"), QStringLiteral("0")};
    t.Event = BuildOptionList(options);
    return t;
}

} // namespace

TArcItemForm::TArcItemForm(TProgramSession& session, QWidget* parent) : QDialog(parent), session_(session)
{
    save_ = new TSettingsSave(*this, session_.Records());
    setObjectName(QStringLiteral("TArcItemForm"));
    setWindowTitle(kTitle);
    setAccessibleName(kTitle);
    // Fixed in size: a title, the system menu and a close button, nothing to enlarge.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    NameEdit = Field(QStringLiteral("NameEdit"), QStringLiteral("Имя:"));
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(Buddy(QStringLiteral("Имя:"), NameEdit));
    nameRow->addWidget(NameEdit, 1);

    PageControl1 = Named(new QTabWidget, QStringLiteral("PageControl1"), QStringLiteral("Страницы настройки"));
    // The pages are addressed by number elsewhere: Put opens page 0 and Refusal opens page 1 to
    // show a faulty storage field. A page inserted before the storage page would send the user to
    // the wrong one.
    PageControl1->addTab(BuildInfobasePage(), QStringLiteral("1С"));
    PageControl1->addTab(BuildStoragePage(), QStringLiteral("Хранилище архивов"));
    PageControl1->addTab(BuildEventsPage(), QStringLiteral("События"));
    PageControl1->addTab(BuildSchedulePage(), QStringLiteral("Расписание"));
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->widget(i)->setAccessibleName(PageControl1->tabText(i));

    OkBtn = Named(new QPushButton(QStringLiteral("Ok")), QStringLiteral("OkBtn"), QStringLiteral("Ok"));
    OkBtn->setToolTip(QStringLiteral("Ctrl+Enter"));
    CancelBtn = Named(new QPushButton(QStringLiteral("Отменить")), QStringLiteral("CancelBtn"),
                      QStringLiteral("Отменить"));
    CancelBtn->setToolTip(QStringLiteral("Esc"));
    auto* help = Named(new QLabel(QStringLiteral("<a href=\"help\">Помощь</a>")), QStringLiteral("HelpLabel"),
                       QStringLiteral("Помощь"));
    help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);

    connect(OkBtn, &QPushButton::clicked, this, &TArcItemForm::Confirm);
    EnableWhileLinked(session_, *OkBtn);
    connect(CancelBtn, &QPushButton::clicked, this, &TArcItemForm::reject);
    connect(help, &QLabel::linkActivated, this, &TArcItemForm::ShowHelp);
    // The rules are connected after all pages are built. ConnectRules walks events_, which
    // BuildEventsPage fills, and addItems on FTPProxyTypeCB changes its current index: connected
    // earlier, that would run ApplyStorageRules before the proxy fields exist.
    ConnectRules();
    SetUpDialog(*this, [this] { Confirm(); });
    // The dialog takes its preferred size but at least 520 by 400, each side on its own: a hint of
    // 480 by 450 gives 520 by 450. The next call freezes the size reached here, so it has to come
    // second.
    resize(sizeHint().expandedTo(QSize(520, 400)));
    setFixedSize(size());
}

// Waiting is needed because the workers hold `this` and post their results to it; a dialog
// destroyed under them would leave a dangling pointer. Workers that have already been deleted show
// up as null pointers and are skipped. The wait blocks the user interface for as long as the
// look-up takes.
TArcItemForm::~TArcItemForm()
{
    // A look-up still running finishes first; its result is dropped with the dialog.
    for (const QPointer<QThread>& worker : workers_)
        if (worker)
            worker->wait();
}

QWidget* TArcItemForm::BuildInfobasePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("OneSTS"));
    OneSPathCB = Named(new QComboBox, QStringLiteral("OneSPathCB"), QStringLiteral("Путь к ИБ:"));
    // A path outside the list of registered infobases can be typed too. NoInsert keeps Enter from
    // adding the typed text to the list, which is to hold what FillInfobaseFolders put there.
    OneSPathCB->setEditable(true);
    OneSPathCB->setInsertPolicy(QComboBox::NoInsert);
    OneSPathBtn = BrowseButton(QStringLiteral("OneSPathBtn"), QStringLiteral("Выбор каталога ИБ"));
    // The question marks stand until the first look-up of RefreshInfobase brings the format.
    TypeDBLabel = Named(new QLabel(QStringLiteral("??")), QStringLiteral("TypeDBLabel"), QStringLiteral("Тип ИБ"));
    ArcLoginCB = Named(new QComboBox, QStringLiteral("ArcLoginCB"), QStringLiteral("Пользователь:"));
    ArcLoginCB->setEditable(true);
    ArcLoginCB->setInsertPolicy(QComboBox::NoInsert);
    ArcPswEdit = Field(QStringLiteral("ArcPswEdit"), QStringLiteral("Пароль:"), true);
    AutoCloseOtherCB = Named(new QCheckBox(QStringLiteral("Автоматически \"выгонять\" пользователей")),
                             QStringLiteral("AutoCloseOtherCB"), QStringLiteral("Автоматически \"выгонять\" пользователей"));
    AutoClosePauseSE = Number(QStringLiteral("AutoClosePauseSE"), QStringLiteral("Ожидать выход пользователей (сек):"));
    AutoClosePauseLabel = Buddy(QStringLiteral("Ожидать выход пользователей (сек):"), AutoClosePauseSE);
    HardFreeUsersCB = Named(new QCheckBox(QStringLiteral("Впоследствии грубое отключение всех пользователей")),
                            QStringLiteral("HardFreeUsersCB"),
                            QStringLiteral("Впоследствии грубое отключение всех пользователей"));
    for (QCheckBox* box : {AutoCloseOtherCB, HardFreeUsersCB})
        box->setToolTip(kUsersHint);
    auto* warning = Named(new QLabel(QStringLiteral("Внимание! Возможно повреждение ИБ!")),
                          QStringLiteral("WarningLabel"), QStringLiteral("Внимание! Возможно повреждение ИБ!"));
    warning->setStyleSheet(QStringLiteral("color: red;"));
    auto* hint = new QLabel(QStringLiteral("Путь к ИБ не должен оканчиваться на слеш. Например, /srv/1c/Trade"));
    hint->setObjectName(QStringLiteral("OneSPathHint"));
    hint->setAccessibleName(hint->text());

    auto* grid = new QGridLayout(page);
    grid->addWidget(Buddy(QStringLiteral("Путь к ИБ:"), OneSPathCB), 0, 0);
    grid->addWidget(OneSPathCB, 0, 1);
    grid->addWidget(OneSPathBtn, 0, 2);
    grid->addWidget(TypeDBLabel, 0, 3);
    grid->addWidget(hint, 1, 1, 1, 3);
    grid->addWidget(Buddy(QStringLiteral("Пользователь:"), ArcLoginCB), 2, 0);
    grid->addWidget(ArcLoginCB, 2, 1);
    grid->addWidget(Buddy(QStringLiteral("Пароль:"), ArcPswEdit), 3, 0);
    grid->addWidget(ArcPswEdit, 3, 1);
    auto* freeing = new QHBoxLayout;
    freeing->addWidget(AutoCloseOtherCB);
    freeing->addWidget(ConfigurationSnippetLink(*this));
    freeing->addStretch();
    grid->addLayout(freeing, 4, 0, 1, 4);
    auto* pause = new QHBoxLayout;
    pause->addSpacing(20);
    pause->addWidget(AutoClosePauseLabel);
    pause->addWidget(AutoClosePauseSE);
    pause->addStretch();
    grid->addLayout(pause, 5, 0, 1, 4);
    auto* hard = new QHBoxLayout;
    hard->addSpacing(20);
    hard->addWidget(HardFreeUsersCB);
    hard->addWidget(warning);
    hard->addStretch();
    grid->addLayout(hard, 6, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    return page;
}

QWidget* TArcItemForm::BuildStoragePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("StoreTS"));
    LocalRB = Named(new QRadioButton(QStringLiteral("Локально")), QStringLiteral("LocalRB"), QStringLiteral("Локально"));
    FTPRB = Named(new QRadioButton(QStringLiteral("По FTP")), QStringLiteral("FTPRB"), QStringLiteral("По FTP"));
    // The radio buttons do not switch these tabs: both can be viewed at any time, and the choice
    // merely enables the fields of one of them. Refusal relies on the order, 0 for local and 1 for
    // FTP, and in FTPPC on 1 for the proxy.
    StorePC = Named(new QTabWidget, QStringLiteral("StorePC"), QStringLiteral("Хранилище"));

    auto* local = new QWidget;
    ArcPathEdit = Field(QStringLiteral("ArcPathEdit"), QStringLiteral("Архивировать в:"));
    ArcPathBtn = BrowseButton(QStringLiteral("ArcPathBtn"), QStringLiteral("Выбор каталога архивов"));
    auto* localGrid = new QGridLayout(local);
    localGrid->addWidget(Buddy(QStringLiteral("Архивировать в:"), ArcPathEdit), 0, 0);
    localGrid->addWidget(ArcPathEdit, 0, 1);
    localGrid->addWidget(ArcPathBtn, 0, 2);
    localGrid->setRowStretch(1, 1);
    StorePC->addTab(local, QStringLiteral("Локально"));

    FTPPC = Named(new QTabWidget, QStringLiteral("FTPPC"), QStringLiteral("FTP"));
    auto* main = new QWidget;
    FTPHostEdit = Field(QStringLiteral("FTPHostEdit"), QStringLiteral("Хост:"));
    // The range keeps this port valid by itself, so Refusal checks just the proxy port, which is a
    // text field.
    FTPPortSE = Number(QStringLiteral("FTPPortSE"), QStringLiteral("Порт:"), 1, 65535);
    FTPLoginEdit = Field(QStringLiteral("FTPLoginEdit"), QStringLiteral("Имя:"));
    FTPPswEdit = Field(QStringLiteral("FTPPswEdit"), QStringLiteral("Пароль:"), true);
    FTPModeCB = Named(new QCheckBox(QStringLiteral("Пассивный режим")), QStringLiteral("FTPModeCB"),
                      QStringLiteral("Пассивный режим"));
    FTPTLSCB = Named(new QCheckBox(QStringLiteral("FTP через TLS (AUTH TLS)")), QStringLiteral("FTPTLSCB"),
                     QStringLiteral("FTP через TLS (AUTH TLS)"));
    FTPFileEdit = Field(QStringLiteral("FTPFileEdit"), QStringLiteral("Ложить файл на FTP:"));
    FTPFileEdit->setToolTip(QStringLiteral("Необходимо указывать только путь. Например, \"/raspred/\""));
    auto* mainForm = new QFormLayout(main);
    mainForm->addRow(Buddy(QStringLiteral("Хост:"), FTPHostEdit), FTPHostEdit);
    mainForm->addRow(Buddy(QStringLiteral("Порт:"), FTPPortSE), FTPPortSE);
    mainForm->addRow(Buddy(QStringLiteral("Имя:"), FTPLoginEdit), FTPLoginEdit);
    mainForm->addRow(Buddy(QStringLiteral("Пароль:"), FTPPswEdit), FTPPswEdit);
    mainForm->addRow(FTPModeCB, FTPTLSCB);
    mainForm->addRow(Buddy(QStringLiteral("Ложить файл на FTP:"), FTPFileEdit), FTPFileEdit);
    auto* fileHint = new QLabel(QStringLiteral("Необходимо указывать только путь. Например, \"/raspred/\""));
    fileHint->setBuddy(FTPFileEdit);
    mainForm->addRow(QString(), fileHint);
    FTPPC->addTab(main, QStringLiteral("Основное"));

    auto* proxy = new QWidget;
    FTPProxyTypeCB = Named(new QComboBox, QStringLiteral("FTPProxyTypeCB"), QStringLiteral("Тип:"));
    // The position in this list is the number stored as FTPProxyType, so the order must not change
    // and a new type can only go to the end. Position 0, without a proxy, is also what
    // ApplyStorageRules tests to disable the proxy fields.
    FTPProxyTypeCB->addItems({QStringLiteral("Без прокси"),
                              QStringLiteral("UserSite (Послать команду USER user@hostname)"),
                              QStringLiteral("Site (Послать команду SITE (с входом в систему))"),
                              QStringLiteral("Open (Послать команду OPEN)"),
                              QStringLiteral("UserPass (USER user@firewalluser@hostname / PASS pass@firewallpass)"),
                              QStringLiteral("Transparent (Прозрачный)")});
    FTPProxyHostEdit = Field(QStringLiteral("FTPProxyHostEdit"), QStringLiteral("Host:"));
    FTPProxyPortEdit = Field(QStringLiteral("FTPProxyPortEdit"), QStringLiteral("Порт прокси:"));
    // A port, typed or pasted: the job reads the column as a number.
    MakePortField(*FTPProxyPortEdit);
    FTPProxyLoginEdit = Field(QStringLiteral("FTPProxyLoginEdit"), QStringLiteral("Имя пользователя прокси:"));
    FTPProxyPswEdit = Field(QStringLiteral("FTPProxyPswEdit"), QStringLiteral("Пароль прокси:"), true);
    auto* proxyForm = new QFormLayout(proxy);
    proxyForm->addRow(Buddy(QStringLiteral("Тип:"), FTPProxyTypeCB), FTPProxyTypeCB);
    proxyForm->addRow(Buddy(QStringLiteral("Host:"), FTPProxyHostEdit), FTPProxyHostEdit);
    proxyForm->addRow(Buddy(QStringLiteral("Порт:"), FTPProxyPortEdit), FTPProxyPortEdit);
    proxyForm->addRow(Buddy(QStringLiteral("Имя:"), FTPProxyLoginEdit), FTPProxyLoginEdit);
    proxyForm->addRow(Buddy(QStringLiteral("Пароль:"), FTPProxyPswEdit), FTPProxyPswEdit);
    FTPPC->addTab(proxy, QStringLiteral("Прокси"));

    auto* ftp = new QWidget;
    auto* ftpLayout = new QVBoxLayout(ftp);
    ftpLayout->addWidget(FTPPC);
    StorePC->addTab(ftp, QStringLiteral("FTP"));

    auto* radios = new QHBoxLayout;
    radios->addWidget(LocalRB);
    radios->addWidget(FTPRB);
    radios->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(radios);
    layout->addWidget(StorePC, 1);
    return page;
}

QWidget* TArcItemForm::BuildEventsPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("EventTS"));
    auto* layout = new QVBoxLayout(page);
    // One pass builds the widgets of one event; kEventKeys sets both the number of groups and
    // their order on the page.
    for (int g = 0; g < kEventKeys.size(); ++g) {
        const QString& key = kEventKeys[g];
        auto* box = new QGroupBox;
        TEventGroup group{key,
                          Named(new QCheckBox(kEventCaptions[g]), key + QStringLiteral("CB"), kEventCaptions[g]),
                          Field(key + QStringLiteral("Edit"), QStringLiteral("Команда: ") + kEventCaptions[g]),
                          BrowseButton(key + QStringLiteral("Btn"), QStringLiteral("Выбор файла: ") + kEventCaptions[g]),
                          Named(new QCheckBox(QStringLiteral("Ожидать завершения")), key + QStringLiteral("WaitCB"),
                                QStringLiteral("Ожидать завершения: ") + kEventCaptions[g])};
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(6, 4, 6, 4);
        grid->addWidget(group.run, 0, 0, 1, 2);
        grid->addWidget(group.command, 1, 0);
        grid->addWidget(group.browse, 1, 1);
        grid->addWidget(group.wait, 2, 0, 1, 2);
        layout->addWidget(box);
        // The lambda outlives this pass of the loop while `group` does not, so it captures a copy
        // of the widget pointer.
        QLineEdit* command = group.command;
        connect(group.browse, &QToolButton::clicked, this, [this, command] {
            const QString file = Dialogs::OpenFileName(this, QStringLiteral("Выбор файла"), command->text(),
                                                       QStringLiteral("Все файлы (*)"));
            // An empty result leaves the command as it was. A chosen file is not taken as a bare
            // path but goes through EventCommandFor, which turns it into a command.
            if (!file.isEmpty())
                command->setText(EventCommandFor(file));
        });
        // The copy holds pointers to the same widgets. Put, Values, ConnectRules and
        // ApplyEventRules reach the event fields through this list, so a group left out of it
        // would be neither loaded nor saved.
        events_.append(group);
    }
    auto* rule = Named(new QLabel(EventCommandRule() + u'.'), QStringLiteral("EventRuleL"),
                       QStringLiteral("Как пишется команда"));
    rule->setWordWrap(true);
    layout->addWidget(rule);
    layout->addStretch();
    return page;
}

QWidget* TArcItemForm::BuildSchedulePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ScheduleTS"));
    ArcAutoCB = Named(new QCheckBox(QStringLiteral("Выполнять архивацию ИБ автоматически")), QStringLiteral("ArcAutoCB"),
                      QStringLiteral("Выполнять архивацию ИБ автоматически"));
    DayRB = Named(new QRadioButton(QStringLiteral("По дням недели")), QStringLiteral("DayRB"),
                  QStringLiteral("По дням недели"));
    AutoDayCB = Named(new QComboBox, QStringLiteral("AutoDayCB"), QStringLiteral("День недели"));
    // The position is stored as AutoDay: 0 is Monday, 6 is Sunday and 7 is every day. Reordering
    // the items would change the meaning of the tasks already stored.
    AutoDayCB->addItems({QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
                         QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс"),
                         QStringLiteral("Каждый день")});
    AutoDayTimeTE = Named(new TTimePicker, QStringLiteral("AutoDayTimeTE"), QStringLiteral("Время по дням недели"));
    MonthRB = Named(new QRadioButton(QStringLiteral("Каждый месяц")), QStringLiteral("MonthRB"),
                    QStringLiteral("Каждый месяц"));
    AutoMonthDaySE = Number(QStringLiteral("AutoMonthDaySE"), QStringLiteral("Число месяца"), 1, 31);
    AutoMonthTimeTE = Named(new TTimePicker, QStringLiteral("AutoMonthTimeTE"), QStringLiteral("Время каждый месяц"));
    MonthTimeLabel = Buddy(QStringLiteral("числа в"), AutoMonthTimeTE);
    for (QTimeEdit* time : {AutoDayTimeTE, AutoMonthTimeTE})
        time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    TryCountSE = Number(QStringLiteral("TryCountSE"), QStringLiteral("Количество попыток"), 0, 9999);

    auto* grid = new QGridLayout(page);
    grid->addWidget(ArcAutoCB, 0, 0, 1, 4);
    grid->addWidget(DayRB, 1, 0);
    grid->addWidget(AutoDayCB, 1, 1);
    grid->addWidget(AutoDayTimeTE, 1, 3);
    grid->addWidget(MonthRB, 2, 0);
    grid->addWidget(AutoMonthDaySE, 2, 1);
    grid->addWidget(MonthTimeLabel, 2, 2);
    grid->addWidget(AutoMonthTimeTE, 2, 3);
    grid->addWidget(Buddy(QStringLiteral("Количество попыток"), TryCountSE), 3, 0);
    grid->addWidget(TryCountSE, 3, 1);
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(4, 1);
    return page;
}

// Ties each controlling widget to the rule that depends on it. Moving the mark between two radio
// buttons emits toggled for both, so a rule may run twice for one click; that is harmless because
// the rules compute everything from the current state and keep none of their own.
void TArcItemForm::ConnectRules()
{
    connect(ArcAutoCB, &QCheckBox::toggled, this, &TArcItemForm::ApplyScheduleRules);
    connect(DayRB, &QRadioButton::toggled, this, &TArcItemForm::ApplyScheduleRules);
    connect(MonthRB, &QRadioButton::toggled, this, &TArcItemForm::ApplyScheduleRules);
    connect(LocalRB, &QRadioButton::toggled, this, &TArcItemForm::ApplyStorageRules);
    connect(FTPRB, &QRadioButton::toggled, this, &TArcItemForm::ApplyStorageRules);
    connect(FTPProxyTypeCB, &QComboBox::currentIndexChanged, this, &TArcItemForm::ApplyStorageRules);
    connect(AutoCloseOtherCB, &QCheckBox::toggled, this, &TArcItemForm::ApplyUsersRule);
    for (const TEventGroup& group : events_)
        connect(group.run, &QCheckBox::toggled, this, &TArcItemForm::ApplyEventRules);
    // This signal comes with each typed character and also when code changes the text. Put
    // therefore starts a look-up itself when it sets a different path, and FillInfobaseFolders has
    // to block the signal while it rebuilds the list.
    connect(OneSPathCB, &QComboBox::currentTextChanged, this, &TArcItemForm::RefreshInfobase);
    connect(OneSPathBtn, &QToolButton::clicked, this, [this] {
        const QString folder = Dialogs::ExistingFolder(this, QStringLiteral("Выбор каталога"), OneSPathCB->currentText());
        if (!folder.isEmpty())
            OneSPathCB->setEditText(folder);
    });
    connect(ArcPathBtn, &QToolButton::clicked, this, [this] {
        const QString folder = Dialogs::ExistingFolder(this, QStringLiteral("Выбор каталога"), ArcPathEdit->text());
        if (!folder.isEmpty())
            ArcPathEdit->setText(StripTrailingBackslash(folder));
    });
}

bool TArcItemForm::NewArchiveTask()
{
    // The id -1 stands for a task that has no record yet. Confirm passes it to SaveArchiveTask and
    // keeps the id that comes back.
    id_ = -1;
    loaded_ = NewTaskValues();
    Put(loaded_);
    // The worker may finish early, but its result is a queued call and is handled once exec runs
    // the event loop, when Put has long filled the fields.
    FillInfobaseFolders(true);
    return exec() == QDialog::Accepted;
}

// Returns true when the dialog was accepted. False covers three cases the caller cannot tell
// apart: the task could not be read, which is reported here, no task has this id, which passes
// silently, or the user cancelled.
bool TArcItemForm::EditArchiveTask(int id)
{
    std::optional<ArchiveTask> stored;
    try {
        stored = session_.Records().LoadArchiveTask(id);
    } catch (const TStorageError& error) {
        Dialogs::Error(this, kTitle, error.Message());
        return false;
    }
    if (!stored)
        return false;
    id_ = id;
    // The task as stored is kept, not just shown: Values starts from it, so whatever the widgets
    // cannot express comes through a save unchanged.
    loaded_ = *stored;
    Put(loaded_);
    FillInfobaseFolders(false);
    return exec() == QDialog::Accepted;
}

// Copies a task into the widgets and brings the dialog back to its first tabs. Values is its
// counterpart: a field added to one of them needs its line in the other, or edits are lost or
// stored values not shown.
void TArcItemForm::Put(const ArchiveTask& t)
{
    PageControl1->setCurrentIndex(0);
    StorePC->setCurrentIndex(0);
    FTPPC->setCurrentIndex(0);
    NameEdit->setText(t.Name);
    OneSPathCB->setEditText(t.OneSPath);
    ArcLoginCB->setEditText(t.ArcLogin);
    ArcPswEdit->setText(t.ArcPsw);
    AutoCloseOtherCB->setChecked(t.AutoCloseOther);
    AutoClosePauseSE->setValue(t.AutoClosePause);
    HardFreeUsersCB->setChecked(t.HardFreeUsers);
    // Any code other than "l" is shown as FTP and saved back as "f".
    if (t.StoreType == u"l")
        Choose(LocalRB, FTPRB);
    else
        Choose(FTPRB, LocalRB);
    ArcPathEdit->setText(t.ArcPath);
    FTPHostEdit->setText(t.FTPHost);
    FTPPortSE->setValue(t.FTPPort);
    FTPLoginEdit->setText(t.FTPLogin);
    FTPPswEdit->setText(t.FTPPsw);
    FTPModeCB->setChecked(t.FTPMode == u"p");
    FTPTLSCB->setChecked(t.FTPTLS == u"y");
    FTPFileEdit->setText(t.FTPFile);
    // A type outside the list selects nothing: with six items, a stored 9 gives -1. Values
    // recognises the -1 and keeps the 9, and ApplyStorageRules leaves the proxy fields disabled.
    FTPProxyTypeCB->setCurrentIndex(t.FTPProxyType >= 0 && t.FTPProxyType < FTPProxyTypeCB->count() ? t.FTPProxyType
                                                                                                     : -1);
    FTPProxyHostEdit->setText(t.FTPProxyHost);
    FTPProxyPortEdit->setText(QString::number(t.FTPProxyPort));
    FTPProxyLoginEdit->setText(t.FTPProxyLogin);
    FTPProxyPswEdit->setText(t.FTPProxyPsw);
    for (const TEventGroup& group : events_) {
        group.run->setChecked(OptionValue(t.Event, group.key) == u"1");
        group.command->setText(OptionValue(t.Event, group.key + QStringLiteral("Edit")));
        group.wait->setChecked(OptionValue(t.Event, group.key + QStringLiteral("Wait")) == u"1");
    }
    ArcAutoCB->setChecked(t.ArcAuto == u"a");
    // As with the storage, any code other than "d" counts as monthly and is saved as "m".
    if (t.AutoType == u"d")
        Choose(DayRB, MonthRB);
    else
        Choose(MonthRB, DayRB);
    AutoDayCB->setCurrentIndex(t.AutoDay >= 0 && t.AutoDay < AutoDayCB->count() ? t.AutoDay : -1);
    AutoDayTimeTE->setTime(t.AutoDayTime.Time());
    AutoMonthDaySE->setValue(t.AutoMonthDay);
    AutoMonthTimeTE->setTime(t.AutoMonthTime.Time());
    TryCountSE->setValue(t.TryCount);
    // The signals alone are not enough here: a check box that already had the loaded value emits
    // no toggled, and its rule would not run.
    ApplyAllRules();
}

ArchiveTask TArcItemForm::Values() const
{
    // Starting from the loaded task carries over the fields that have no widget in this dialog.
    ArchiveTask t = loaded_;
    t.Name = NameEdit->text();
    t.OneSPath = OneSPathCB->currentText();
    t.ArcLogin = ArcLoginCB->currentText();
    t.ArcPsw = ArcPswEdit->text();
    t.AutoCloseOther = AutoCloseOtherCB->isChecked();
    t.AutoClosePause = AutoClosePauseSE->value();
    t.HardFreeUsers = HardFreeUsersCB->isChecked();
    t.StoreType = LocalRB->isChecked() ? QStringLiteral("l") : QStringLiteral("f");
    t.ArcPath = ArcPathEdit->text();
    t.FTPHost = FTPHostEdit->text();
    t.FTPPort = FTPPortSE->value();
    t.FTPLogin = FTPLoginEdit->text();
    t.FTPPsw = FTPPswEdit->text();
    t.FTPMode = FTPModeCB->isChecked() ? QStringLiteral("p") : QStringLiteral("a");
    t.FTPTLS = FTPTLSCB->isChecked() ? QStringLiteral("y") : QStringLiteral("n");
    t.FTPFile = FTPFileEdit->text();
    // A stored type this list does not know is kept as it was.
    if (FTPProxyTypeCB->currentIndex() >= 0)
        t.FTPProxyType = FTPProxyTypeCB->currentIndex();
    t.FTPProxyHost = FTPProxyHostEdit->text();
    // toInt gives 0 for text that is not a number. Confirm calls Refusal before Values, so such
    // text does not get this far.
    t.FTPProxyPort = FTPProxyPortEdit->text().toInt();
    t.FTPProxyLogin = FTPProxyLoginEdit->text();
    t.FTPProxyPsw = FTPProxyPswEdit->text();
    const auto bit = [](const QCheckBox* box) { return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); };
    // The event options are rebuilt as a whole: three for each of the four groups, twelve in all,
    // in the order NewTaskValues uses.
    QList<std::pair<QString, QString>> options;
    for (const TEventGroup& group : events_)
        options << std::pair{group.key, bit(group.run)}
                << std::pair{group.key + QStringLiteral("Edit"), group.command->text()}
                << std::pair{group.key + QStringLiteral("Wait"), bit(group.wait)};
    t.Event = BuildOptionList(options);
    t.ArcAuto = ArcAutoCB->isChecked() ? QStringLiteral("a") : QStringLiteral("m");
    t.AutoType = DayRB->isChecked() ? QStringLiteral("d") : QStringLiteral("m");
    // With nothing selected, as after loading a day outside 0 to 7, the stored day is kept.
    if (AutoDayCB->currentIndex() >= 0)
        t.AutoDay = AutoDayCB->currentIndex();
    t.AutoDayTime = TMoment::FromTime(AutoDayTimeTE->time());
    t.AutoMonthDay = AutoMonthDaySE->value();
    t.AutoMonthTime = TMoment::FromTime(AutoMonthTimeTE->time());
    t.TryCount = TryCountSE->value();
    return t;
}

// Returns the message for the first problem found, or an empty string when the task may be saved.
// It also acts on the dialog: before returning a message it opens the tabs that lead to the faulty
// field and moves the focus there.
QString TArcItemForm::Refusal()
{
    // The folder is checked just for local storage; with FTP chosen, ArcPathEdit is disabled and
    // may stay empty.
    if (LocalRB->isChecked() && !IsUsableDumpFolder(ArcPathEdit->text())) {
        PageControl1->setCurrentIndex(1);
        StorePC->setCurrentIndex(0);
        ArcPathEdit->setFocus();
        return QStringLiteral("Укажите каталог в поле \"Архивировать в:\": архив не может храниться в корне "
                              "файловой системы или в неуказанном каталоге.");
    }
    bool number = false;
    const int port = FTPProxyPortEdit->text().toInt(&number);
    // The flag and the range catch different input: empty text fails to parse, while 70000 parses
    // and is out of range. The test runs whatever storage is chosen, as Values writes the port in
    // each case.
    if (!number || port < 1 || port > 65535) {
        PageControl1->setCurrentIndex(1);
        StorePC->setCurrentIndex(1);
        FTPPC->setCurrentIndex(1);
        FTPProxyPortEdit->setFocus();
        return QStringLiteral("Порт прокси должен быть числом от 1 до 65535.");
    }
    return {};
}

// The task is stored in one transaction: a failure changes nothing, says
// why and leaves the dialog open with the user's values.
void TArcItemForm::Confirm()
{
    // Ctrl+Enter confirms only what a click on Ok could.
    if (!OkBtn->isEnabled())
        return;
    if (const QString refusal = Refusal(); !refusal.isEmpty()) {
        Dialogs::Warn(this, kTitle, refusal);
        return;
    }
    // While a save is still running, a repeated click or Ctrl+Enter does not start a second one.
    if (save_->Running())
        return;
    // Values runs now and its result is copied into the lambda, so the save does not read the
    // widgets and stores what Refusal has just checked. If SaveArchiveTask throws, id_ is not
    // assigned: a new task keeps its -1 and can be tried again.
    save_->SaveThenAccept(*this, kTitle, QStringLiteral("Ошибка! Настройки архивации не сохранены."),
                          [this, values = Values()] { id_ = session_.Records().SaveArchiveTask(id_, values); });
}

// Qt's own ways of accepting a dialog arrive here and so go through the same checks and the save
// instead of closing it at once. Closing it for good takes QDialog::accept by its qualified name,
// since a plain accept would only start Confirm again.
void TArcItemForm::accept()
{
    Confirm();
}

void TArcItemForm::ShowHelp()
{
    ShowProgramHelpPage(QStringLiteral("arc.html"), this);
}

// The four rules handle separate sets of widgets, so their order does not matter.
void TArcItemForm::ApplyAllRules()
{
    ApplyScheduleRules();
    ApplyStorageRules();
    ApplyUsersRule();
    ApplyEventRules();
}

void TArcItemForm::ApplyScheduleRules()
{
    const bool automatic = ArcAutoCB->isChecked();
    Enable({DayRB, MonthRB, TryCountSE}, automatic);
    // For an automatic task by days of the week, the day and its time are enabled while the day of
    // the month and its time are not. With the automatic start off, both pairs are disabled,
    // though their values are kept and still saved.
    Enable({AutoDayCB, AutoDayTimeTE}, automatic && DayRB->isChecked());
    Enable({AutoMonthDaySE, AutoMonthTimeTE}, automatic && MonthRB->isChecked());
}

void TArcItemForm::ApplyStorageRules()
{
    const bool ftp = FTPRB->isChecked();
    Enable({ArcPathEdit, ArcPathBtn}, LocalRB->isChecked());
    Enable({FTPPC, FTPHostEdit, FTPPortSE, FTPLoginEdit, FTPPswEdit, FTPModeCB, FTPTLSCB, FTPFileEdit, FTPProxyTypeCB},
           ftp);
    // Both 0, no proxy, and -1, a stored type the list does not know, fail this test and leave the
    // fields disabled.
    Enable({FTPProxyHostEdit, FTPProxyPortEdit, FTPProxyLoginEdit, FTPProxyPswEdit},
           ftp && FTPProxyTypeCB->currentIndex() > 0);
}

void TArcItemForm::ApplyUsersRule()
{
    Enable({AutoClosePauseSE, HardFreeUsersCB}, AutoCloseOtherCB->isChecked());
}

void TArcItemForm::ApplyEventRules()
{
    for (const TEventGroup& group : events_)
        Enable({group.command, group.browse, group.wait}, group.run->isChecked());
}

// Runs `work` on a thread of its own and then the function it returns on the dialog's thread.
// `work` must not touch widgets or the session: it gets what it needs as copies captured
// beforehand, and leaves all changes to the dialog to the returned function.
void TArcItemForm::RunOnWorker(std::function<std::function<void()>()> work)
{
    // Raised here and lowered in the queued call, both on the dialog's thread, so the counter
    // needs no lock.
    ++running_;
    QThread* worker = QThread::create([this, work = std::move(work)] {
        std::function<void()> done = work();
        // Queued to the dialog: dropped if the dialog is gone by then.
        QMetaObject::invokeMethod(
            this, [this, done] {
                --running_;
                done();
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Finished workers delete themselves and turn their QPointer into null. Clearing those out on
    // each start keeps the list from growing with every typed character; the new worker must be
    // added, or the destructor would not wait for it.
    workers_.removeAll(nullptr);
    workers_.append(worker);
    worker->start();
}

// The registered infobases fill the list; a stored path stays as it was
// typed even when it is not among them, since a task must archive the
// infobase it names. A new task starts from the first registered one.
void TArcItemForm::FillInfobaseFolders(bool pickFirst)
{
    // The source is computed from the settings here, on the dialog's thread, and the worker gets
    // its own copy of it.
    RunOnWorker([this, pickFirst, source = KnownInfobasesSourceFor(session_.Settings())] {
        const QStringList folders = KnownInfobaseFolders(source);
        return std::function<void()>([this, pickFirst, folders] {
            // Read when the result arrives, not when the look-up started, so that text typed in
            // the meantime is kept.
            const QString text = OneSPathCB->currentText();
            {
                // Clearing the list and filling it again changes the current text several times,
                // since Qt selects the first item added to an empty list. Without the blocker each
                // change would start a look-up for a path nobody chose.
                const QSignalBlocker quiet(OneSPathCB);
                OneSPathCB->clear();
                OneSPathCB->addItems(folders);
                // The selection is dropped first and the text put back second; in the reverse
                // order, dropping it would clear the text.
                OneSPathCB->setCurrentIndex(-1);
                OneSPathCB->setEditText(text);
            }
            // The blocker is gone by now, so selecting the first folder emits the text change and
            // starts RefreshInfobase by itself. In the other branch no signal comes, and the
            // look-up has to be called directly.
            if (pickFirst && text.isEmpty() && !folders.isEmpty())
                OneSPathCB->setCurrentIndex(0);
            else
                RefreshInfobase();
        });
    });
}

// The format and the users follow the folder as it is typed; only the
// newest look-up counts, and the typed user name survives every refresh.
void TArcItemForm::RefreshInfobase()
{
    // Each look-up takes the next number, and its result is used only if no newer one has begun.
    // If typing starts numbers 5 and 6 and the result of 5 arrives last, 5 no longer equals
    // infobaseLookup_ and is dropped, so it cannot overwrite the data of the newer path.
    const int lookup = ++infobaseLookup_;
    const QString folder = OneSPathCB->currentText();
    const QByteArray codePage = session_.Settings().CodePage();
    RunOnWorker([this, lookup, folder, codePage] {
        // Both calls work on the folder itself, which may be slow to answer; on the worker they do
        // not hold up typing.
        const QString format = DetectInfobaseFormat(folder);
        const QStringList users = ReadInfobaseUsers(folder, codePage);
        return std::function<void()>([this, lookup, format, users] {
            if (lookup != infobaseLookup_)
                return;
            TypeDBLabel->setText(format);
            // The name is saved before clear and put back after the selection is dropped, as in
            // FillInfobaseFolders. No blocker is needed here, because ConnectRules attaches
            // nothing to ArcLoginCB.
            const QString user = ArcLoginCB->currentText();
            ArcLoginCB->clear();
            ArcLoginCB->addItems(users);
            ArcLoginCB->setCurrentIndex(-1);
            ArcLoginCB->setEditText(user);
        });
    });
}
