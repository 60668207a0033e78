#include "ui/exchange/TExchangeForm.h"

#include "ui_TExchangeForm.h"

#include "core/engine/infobase/InfobaseFolders.h"
#include "core/engine/infobase/InfobaseUsers.h"
#include "core/engine/jobs/DialUp.h"
#include "core/engine/jobs/EventCommands.h"
#include "core/session/ProgramSession.h"
#include "core/session/RecordStore.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/StorageError.h"
#include "platform/DialUpPhonebook.h"
#include "platform/OneCRegistry.h"
#include "ui/common/DialogConduct.h"
#include "ui/common/Dialogs.h"
#include "ui/common/NumberFields.h"
#include "ui/common/SessionCalls.h"
#include "ui/common/SettingsSave.h"
#include "ui/dialogs/TDescConfForm.h"
#include "ui/dialogs/TItemEditForm.h"
#include "ui/help/THelpForm.h"
#include "ui/main/WidgetNames.h"
#include "ui/schedule/ScheduleRow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScrollBar>
#include <QThread>
#include <optional>

namespace {

// Title of the dialog's error messages; the window caption comes from Prepare.
const QString kTitle = QStringLiteral("Настройка обмена");

// A field and the labels that name it are enabled together.
void Enable(QWidget* field, bool on)
{
    field->setEnabled(on);
    // The label may sit in another container than the field, so the whole window is searched for
    // labels whose buddy is this field.
    const QWidget* window = field->window();
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() == field)
            label->setEnabled(on);
}

// Texts that go with a group, such as RecOldDaysLabel, are passed in the list like fields.
void Enable(std::initializer_list<QWidget*> fields, bool on)
{
    for (QWidget* field : fields)
        Enable(field, on);
}

// Selects the stored list index; one the list does not hold selects nothing.
void SelectIndex(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// The selected index, or the stored one when the list shows none.
int SelectedIndex(const QComboBox* combo, int stored)
{
    // Together with SelectIndex this keeps an index the list cannot show: with four items and a
    // stored 7 nothing is selected, and saving writes 7 again unless the user picks an item.
    return combo->currentIndex() >= 0 ? combo->currentIndex() : stored;
}

// A dial-up entry is selected only when this machine knows it.
void SelectEntry(QComboBox* combo, const QString& name)
{
    combo->setCurrentIndex(combo->findText(name, Qt::MatchExactly));
}

// The counterpart of SelectEntry: a name missing from this machine's list shows as no selection,
// yet saving keeps it until another entry is picked.
QString SelectedEntry(const QComboBox* combo, const QString& stored)
{
    return combo->currentIndex() >= 0 ? combo->currentText() : stored;
}

// A moment never written (day 0, 30.12.1899) shows as a dash.
QString StampText(const TMoment& moment)
{
    if (moment.Days() == 0)
        return QStringLiteral("—");
    const QDateTime at = moment.ToDateTime();
    return at.time() == QTime(0, 0) ? at.toString(QStringLiteral("dd.MM.yyyy"))
                                    : at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Ten boxes in the order of kServiceOptionKeys: boxes[i] shows the option with key i.
struct TServiceBoxes {
    QCheckBox* boxes[10];
};

// Both lists must keep the same order, since the position alone ties a box to its key. A new
// option needs its key, a larger array, an entry in both lists and a new bound in the two loops
// that run to 10.
TServiceBoxes ServiceBoxes(const Ui::TExchangeForm& ui, bool receive)
{
    if (receive)
        return {{ui.RecRepairCB, ui.RecSkipUnresolvedCB, ui.RecCreateForUnresolvedCB, ui.RecReconstructCB,
                 ui.RecPhysicalIntegrityCB, ui.RecReindexCB, ui.RecLogicalIntegrityCB, ui.RecRecalcSecondariesCB,
                 ui.RecRecalcTotalsCB, ui.RecPackCB}};
    return {{ui.SendRepairCB, ui.SendSkipUnresolvedCB, ui.SendCreateForUnresolvedCB, ui.SendReconstructCB,
             ui.SendPhysicalIntegrityCB, ui.SendReindexCB, ui.SendLogicalIntegrityCB, ui.SendRecalcSecondariesCB,
             ui.SendRecalcTotalsCB, ui.SendPackCB}};
}

// One of the four event groups: run box, command, browse button, wait box.
struct TEventGroup {
    QCheckBox* run;
    QLineEdit* command;
    QToolButton* browse;
    QCheckBox* wait;
};

// The groups come in the order before, after, after success, after failure, for receiving and
// sending alike. Group g owns the keys 3g to 3g + 2 of kEventOptionKeys, so the third group (g =
// 2) uses keys 6, 7 and 8; reordering the groups would attach commands to other events.
QList<TEventGroup> EventGroups(const Ui::TExchangeForm& ui, bool receive)
{
    if (receive)
        return {{ui.RecBeforeEventCB, ui.RecBeforeEventEdit, ui.RecBeforeEventBtn, ui.RecBeforeEventWaitCB},
                {ui.RecAfterEventCB, ui.RecAfterEventEdit, ui.RecAfterEventBtn, ui.RecAfterEventWaitCB},
                {ui.RecAfterEventSucCB, ui.RecAfterEventSucEdit, ui.RecAfterEventSucBtn, ui.RecAfterEventSucWaitCB},
                {ui.RecAfterEventFailCB, ui.RecAfterEventFailEdit, ui.RecAfterEventFailBtn, ui.RecAfterEventFailWaitCB}};
    return {{ui.SendBeforeEventCB, ui.SendBeforeEventEdit, ui.SendBeforeEventBtn, ui.SendBeforeEventWaitCB},
            {ui.SendAfterEventCB, ui.SendAfterEventEdit, ui.SendAfterEventBtn, ui.SendAfterEventWaitCB},
            {ui.SendAfterEventSucCB, ui.SendAfterEventSucEdit, ui.SendAfterEventSucBtn, ui.SendAfterEventSucWaitCB},
            {ui.SendAfterEventFailCB, ui.SendAfterEventFailEdit, ui.SendAfterEventFailBtn,
             ui.SendAfterEventFailWaitCB}};
}

void PutServiceList(const TServiceBoxes& b, const QString& list)
{
    for (int i = 0; i < 10; ++i)
        b.boxes[i]->setChecked(OptionFlag(list, kServiceOptionKeys[i]));
}

// Writes all ten options, the unchecked ones as "0", so the stored list names every key and
// PutServiceList can read it back box by box.
QString ServiceList(const TServiceBoxes& b)
{
    QList<std::pair<QString, QString>> options;
    for (int i = 0; i < 10; ++i)
        options.append({kServiceOptionKeys[i], b.boxes[i]->isChecked() ? QStringLiteral("1") : QStringLiteral("0")});
    return BuildOptionList(options);
}

// The event keys come in threes: switch, "Edit", "Wait".
void PutEventList(const QList<TEventGroup>& groups, const QString& list)
{
    for (int g = 0; g < groups.size(); ++g) {
        // Just the text "1" counts as on; whatever else the list gives for the key unchecks the
        // box.
        groups[g].run->setChecked(OptionValue(list, kEventOptionKeys[3 * g]) == QLatin1String("1"));
        groups[g].command->setText(OptionValue(list, kEventOptionKeys[3 * g + 1]));
        groups[g].wait->setChecked(OptionValue(list, kEventOptionKeys[3 * g + 2]) == QLatin1String("1"));
    }
}

// Mirrors PutEventList key by key. The command is stored even while its run box is off, so
// switching an event off does not lose what was typed.
QString EventList(const QList<TEventGroup>& groups)
{
    const auto bit = [](const QCheckBox* box) { return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); };
    QList<std::pair<QString, QString>> options;
    for (int g = 0; g < groups.size(); ++g) {
        options.append({kEventOptionKeys[3 * g], bit(groups[g].run)});
        options.append({kEventOptionKeys[3 * g + 1], groups[g].command->text()});
        options.append({kEventOptionKeys[3 * g + 2], bit(groups[g].wait)});
    }
    return BuildOptionList(options);
}

// A memo keeps its lines CR LF separated, as the stored lists always were.
QString MemoText(const QPlainTextEdit* memo)
{
    // toPlainText() separates lines with a bare LF, so each one is widened to CR LF here.
    return memo->toPlainText().split(u'\n').join(QStringLiteral("\r\n"));
}

// Tests mail first, then FTP; with neither checked the result is the local transport, also when no
// button is checked at all.
int TransportCode(const QRadioButton* mail, const QRadioButton* ftp)
{
    return mail->isChecked() ? kTransportMail : ftp->isChecked() ? kTransportFtp : kTransportLocal;
}

// A stored code outside 1..3 leaves no transport chosen.
void PutTransport(int code, QRadioButton* mail, QRadioButton* ftp, QRadioButton* local)
{
    // An auto-exclusive group does not let its checked button be unchecked from code. Without
    // lifting that, an unknown code would leave the previous choice standing.
    for (QRadioButton* button : {mail, ftp, local})
        button->setAutoExclusive(false);
    mail->setChecked(code == kTransportMail);
    ftp->setChecked(code == kTransportFtp);
    local->setChecked(code == kTransportLocal);
    // Exclusivity comes back only after the three states are set, so that the user's clicks again
    // switch between the buttons.
    for (QRadioButton* button : {mail, ftp, local})
        button->setAutoExclusive(true);
}

// A stored FTP port outside 1..65535 (empty, "0") is shown as FTP's own.
int FtpPort(const QString& stored)
{
    const int port = stored.trimmed().toInt();
    return port >= 1 && port <= 65535 ? port : 21;
}

} // namespace

TExchangeForm::TExchangeForm(TProgramSession& session, QWidget* parent)
    : QDialog(parent), session_(session), ui(std::make_unique<Ui::TExchangeForm>())
{
    ui->setupUi(this);
    save_ = new TSettingsSave(*this, session_.Records());
    // Fixed in size: a title, the system menu and a close button, nothing to enlarge.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Ports are numbers of 1..65535, whether typed or pasted: a port stored
    // as text would reach the jobs as 0.
    for (QLineEdit* port : {ui->RecPortEdit, ui->SendPortEdit, ui->RecFTPProxyPortEdit, ui->SendFTPProxyPortEdit}) {
        MakePortField(*port);
        port->setMaximumWidth(80);
    }
    ui->SpeedButton10->setVisible(false);
    ui->ScrollBox1->verticalScrollBar()->setSingleStep(29);
    ui->ScrollBox1->verticalScrollBar()->setTracking(true);
    // The rows are as wide as the list: room for a whole row and the scroll bar.
    const ScheduleRow probe(session_, [] { return -1; });
    ui->ScrollBox1->setMinimumWidth(probe.sizeHint().width() + ui->ScrollBox1->verticalScrollBar()->sizeHint().width()
                                    + 2 * ui->ScrollBox1->frameWidth());
    ui->PageControl1->setCurrentIndex(0);
    for (QTabWidget* pages : {ui->PageControl2, ui->PageControl3, ui->PageControl4, ui->PageControl5,
                              ui->PageControl6, ui->PageControl7, ui->RecFTPPageControl, ui->SendFTPPageControl})
        pages->setCurrentIndex(0);
    ConnectRules();
    ConnectButtons();
    ui->hboxlayout_47->insertWidget(ui->hboxlayout_47->indexOf(ui->RecArcSizeSE) + 1, ConfigurationSnippetLink(*this));
    // How a command with parameters is written, beside the fields that hold one.
    for (const auto& [sheet, name] : {std::pair{ui->RecEventsSheet, QStringLiteral("RecEventRuleL")},
                                      std::pair{ui->SendEventsSheet, QStringLiteral("SendEventRuleL")}}) {
        auto* rule = Named(new QLabel(EventCommandRule() + u'.', sheet), name, QStringLiteral("Как пишется команда"));
        rule->setWordWrap(true);
        auto* sheetLayout = static_cast<QVBoxLayout*>(sheet->layout());
        sheetLayout->insertWidget(sheetLayout->count() - 1, rule);
    }
    SetUpDialog(*this, [this] { Confirm(); });
    resize(sizeHint().expandedTo(QSize(540, 534)));
    setFixedSize(size());
}

// The threads use this dialog to post their results, so it must outlive them. Finished threads
// delete themselves and their QPointer turns null, which is why each entry is tested. The wait
// blocks the interface for as long as the look-up takes.
TExchangeForm::~TExchangeForm()
{
    // A look-up still running finishes first; its result is dropped with the dialog.
    for (const QPointer<QThread>& worker : workers_)
        if (worker)
            worker->wait();
}

// Prepare may start its look-ups before loaded_ is set because their results arrive as queued
// calls, which run no earlier than the event loop of exec(). By then loaded_ and the controls hold
// the new exchange.
bool TExchangeForm::NewExchange()
{
    Prepare(QStringLiteral("Найстройка обмена"));
    // -1 marks an exchange without a record; it stays until Confirm stores the id given by the
    // save.
    id_ = -1;
    ui->LastReadLabel->setText(QStringLiteral("Последняя загрузка: отсутствует информация"));
    ui->LastWriteLabel->setText(QStringLiteral("Последняя выгрузка: отсутствует информация"));
    ui->LastReadWriteLabel->setText(QStringLiteral("Последняя загрузка->выгрузка: отсутствует информация"));
    loaded_ = NewExchangeSettings();
    Put(loaded_);
    return exec() == QDialog::Accepted;
}

bool TExchangeForm::EditExchange(int id)
{
    std::optional<TExchangeRecord> stored;
    try {
        stored = session_.Records().LoadExchange(id);
    } catch (const TStorageError& error) {
        Dialogs::Error(this, kTitle, error.Message());
        return false;
    }
    if (!stored)
        return false;
    Prepare(QStringLiteral("Найстройка обмена [Код: %1]").arg(id));
    id_ = id;
    loaded_ = stored->Settings;
    ui->LastReadLabel->setText(QStringLiteral("Последняя загрузка: ") + StampText(loaded_.LastDoRead));
    ui->LastWriteLabel->setText(QStringLiteral("Последняя выгрузка: ") + StampText(loaded_.LastDoWrite));
    ui->LastReadWriteLabel->setText(QStringLiteral("Последняя загрузка->выгрузка: ") + StampText(loaded_.LastDo));
    Put(loaded_);
    for (const ScheduleEntry& entry : std::as_const(stored->Schedule))
        AddScheduleRow(&entry);
    return exec() == QDialog::Accepted;
}

// Starts two blocking look-ups, so the dialog opens disabled and becomes usable when the later one
// is done.
void TExchangeForm::Prepare(const QString& caption)
{
    setWindowTitle(caption);
    ui->PageControl1->setCurrentIndex(0);
    FillInfobaseFolders();
    FillDialUpEntries();
}

void TExchangeForm::Put(const ExchangeSettings& s)
{
    ui->NameEdit->setText(s.Name);
    ui->AutoConnCB->setChecked(s.AutoConn);
    ui->AutoDisConnCB->setChecked(s.AutoDisConn);
    SelectEntry(ui->AutoConnsCB, s.AutoConnName);
    SelectEntry(ui->AutoDisConnsCB, s.AutoDisConnName);
    ui->ConnLoginEdit->setText(s.ConnLogin);
    ui->ConnPswEdit->setText(s.ConnPsw);
    ui->OneSPathCB->setEditText(s.OneSPath);
    ui->OneSLoginEdit->setEditText(s.OneSLogin);
    ui->OneSPswEdit->setText(s.OneSPsw);
    ui->BaseCodeEdit->setText(s.BaseCode.trimmed());
    ui->OneSTimeoutSE->setValue(s.OneSTimeout);
    PutTransport(s.SendMailFTP, ui->SendMailRB, ui->SendFTPRB, ui->SendLocalRB);
    ui->SendHeaderEdit->setText(s.SendHeader);
    ui->SendEmailEdit->setText(s.SendEmail);
    ui->SendSMTPEdit->setText(s.SendSMTP);
    ui->SendPortEdit->setText(s.SendPort);
    ui->SendAuthCB->setChecked(s.SendAuth);
    ui->SendLoginEdit->setText(s.SendLogin);
    ui->SendPswEdit->setText(s.SendPsw);
    ui->SendFileEdit->setText(s.SendFile);
    ui->SendFTPHostEdit->setText(s.SendFTPHost);
    ui->SendFTPLoginEdit->setText(s.SendFTPLogin);
    ui->SendFTPPswEdit->setText(s.SendFTPPsw);
    ui->SendFTPFileEdit->setText(s.SendFTPFile);
    ui->SendFTPPortSE->setValue(FtpPort(s.SendFTPPort));
    ui->SendLocalFileEdit->setText(s.SendLocalFilename);
    ui->SendZipPswEdit->setText(s.SendZipPsw);
    ui->SendTLSCB->setChecked(s.SendTLS);
    SelectIndex(ui->SendTLSMethodCB, s.SendTLSMethod);
    ui->SendSenderEmailEdit->setText(s.SendSenderEmail);
    PutTransport(s.RecMailFTP, ui->RecMailRB, ui->RecFTPRB, ui->RecLocalRB);
    ui->RecPopEdit->setText(s.RecPOP);
    ui->RecPortEdit->setText(s.RecPort);
    ui->RecLoginEdit->setText(s.RecLogin);
    ui->RecPswEdit->setText(s.RecPsw);
    ui->RecHeaderEdit->setText(s.RecHeader);
    ui->RecDirEdit->setText(s.RecDir);
    ui->RecDelFileCB->setChecked(s.RecDelFile);
    ui->RecOldSE->setValue(s.RecOld);
    ui->RecFTPHostEdit->setText(s.RecFTPHost);
    ui->RecFtpLoginEdit->setText(s.RecFtpLogin);
    ui->RecFTPPswEdit->setText(s.RecFTPPsw);
    ui->RecFTPFileEdit->setText(s.RecFTPFile);
    ui->RecFTPPortSE->setValue(FtpPort(s.RecFTPPort));
    ui->RecLocalFileEdit->setText(s.RecLocalFilename);
    ui->RecTLSCB->setChecked(IsOn(s.RecTLS));
    SelectIndex(ui->RecTLSMethodCB, s.RecTLSMethod);
    ui->AutoCB->setChecked(s.AutoExchange == 1);
    SelectIndex(ui->RecFTPProxyTypeCB, s.RecFTPProxyType);
    ui->RecFTPProxyHostEdit->setText(s.RecFTPProxyHost);
    ui->RecFTPProxyPortEdit->setText(s.RecFTPProxyPort);
    ui->RecFTPProxyUserEdit->setText(s.RecFTPProxyUser);
    ui->RecFTPProxyPswEdit->setText(s.RecFTPProxyPsw);
    SelectIndex(ui->SendFTPProxyTypeCB, s.SendFTPProxyType);
    ui->SendFTPProxyHostEdit->setText(s.SendFTPProxyHost);
    ui->SendFTPProxyPortEdit->setText(s.SendFTPProxyPort);
    ui->SendFTPProxyUserEdit->setText(s.SendFTPProxyUser);
    ui->SendFTPProxyPswEdit->setText(s.SendFTPProxyPsw);
    ui->RecFTPPassModeCB->setChecked(IsPassive(s.RecFTPPassMode));
    ui->SendFTPPassModeCB->setChecked(IsPassive(s.SendFTPPassMode));
    ui->RecMonoCB->setChecked(IsOn(s.RecMono));
    ui->RecHardFreeUsersCB->setChecked(IsOn(s.RecHardFreeUsers));
    ui->RecMonoOnSizeCB->setChecked(IsOn(s.RecMonoOnSize));
    ui->RecCheckOldFileCB->setChecked(IsOn(s.RecCheckOldFile));
    ui->RecDelLocFileAfterCB->setChecked(s.RecDelLocFileAfter);
    ui->InjOnSendCB->setChecked(IsOn(s.InjSend));
    ui->InjSendPathEdit->setText(s.InjSendPath);
    ui->InjSendMaskEdit->setText(s.InjSendMask);
    ui->InjSendAllCB->setChecked(s.InjSendType == 0);
    ui->InjSendOnlyNewCB->setChecked(s.InjSendType == 1);
    ui->InjSendNewChangeCB->setChecked(s.InjSendType == 2);
    ui->InjSendExcMemo->setPlainText(s.InjSendExc);
    ui->InjOnRecCB->setChecked(IsOn(s.InjRec));
    ui->InjRecPathEdit->setText(s.InjRecPath);
    ui->InjRecExcMemo->setPlainText(s.InjRecExc);
    PutServiceList(ServiceBoxes(*ui, true), s.RecService);
    PutServiceList(ServiceBoxes(*ui, false), s.SendService);
    PutEventList(EventGroups(*ui, true), s.RecEvent);
    PutEventList(EventGroups(*ui, false), s.SendEvent);
    ui->Send1CFormatCB->setChecked(IsOn(s.Send1CFormat));
    ui->SendAttachLogCB->setChecked(IsOn(s.SendAttachLog));
    ui->RecExtrLogCB->setChecked(IsOn(s.RecExtrLog));
    ui->RecArcSizeSE->setValue(s.RecArcSize);
    ui->RecAutoClosePauseSE->setValue(s.RecAutoClosePause);
    ui->RecSTLSCB->setCurrentIndex(IsOn(s.RecSTLS) ? 1 : 0);
    ui->SendStartTLSCB->setCurrentIndex(IsOn(s.SendStartTLS) ? 1 : 0);
    ui->RecFTPTLSCB->setChecked(IsOn(s.RecFTPTLS));
    ui->SendFTPTLSCB->setChecked(IsOn(s.SendFTPTLS));
    ApplyAllRules();
    RefreshInfobase();
}

// Reads the controls without saving anything; the connection checks use it too, and so test what
// is on the screen rather than what is stored.
ExchangeSettings TExchangeForm::Values() const
{
    // Starting from the loaded record carries over what has no input control, such as the times of
    // the last exchanges, and gives the fallbacks for lists without a selection.
    ExchangeSettings s = loaded_;
    s.Name = ui->NameEdit->text();
    s.AutoConn = ui->AutoConnCB->isChecked();
    s.AutoConnName = SelectedEntry(ui->AutoConnsCB, loaded_.AutoConnName);
    s.ConnLogin = ui->ConnLoginEdit->text();
    s.ConnPsw = ui->ConnPswEdit->text();
    s.AutoDisConn = ui->AutoDisConnCB->isChecked();
    s.AutoDisConnName = SelectedEntry(ui->AutoDisConnsCB, loaded_.AutoDisConnName);
    s.OneSPath = ui->OneSPathCB->currentText();
    s.OneSLogin = ui->OneSLoginEdit->currentText();
    s.OneSPsw = ui->OneSPswEdit->text();
    s.SendMailFTP = TransportCode(ui->SendMailRB, ui->SendFTPRB);
    s.SendHeader = ui->SendHeaderEdit->text();
    s.SendEmail = ui->SendEmailEdit->text();
    s.SendSMTP = ui->SendSMTPEdit->text();
    s.SendPort = ui->SendPortEdit->text();
    s.SendAuth = ui->SendAuthCB->isChecked();
    s.SendLogin = ui->SendLoginEdit->text();
    s.SendPsw = ui->SendPswEdit->text();
    s.SendFile = ui->SendFileEdit->text();
    s.SendFTPHost = ui->SendFTPHostEdit->text();
    s.SendFTPLogin = ui->SendFTPLoginEdit->text();
    s.SendFTPPsw = ui->SendFTPPswEdit->text();
    s.SendFTPFile = ui->SendFTPFileEdit->text();
    s.RecMailFTP = TransportCode(ui->RecMailRB, ui->RecFTPRB);
    s.RecPOP = ui->RecPopEdit->text();
    s.RecPort = ui->RecPortEdit->text();
    s.RecLogin = ui->RecLoginEdit->text();
    s.RecPsw = ui->RecPswEdit->text();
    s.RecHeader = ui->RecHeaderEdit->text();
    s.RecDir = ui->RecDirEdit->text();
    s.RecDelFile = ui->RecDelFileCB->isChecked();
    s.RecOld = ui->RecOldSE->value();
    s.RecFTPHost = ui->RecFTPHostEdit->text();
    s.RecFtpLogin = ui->RecFtpLoginEdit->text();
    s.RecFTPPsw = ui->RecFTPPswEdit->text();
    s.RecFTPFile = ui->RecFTPFileEdit->text();
    s.AutoExchange = ui->AutoCB->isChecked() ? 1 : 0;
    s.RecFTPProxyType = SelectedIndex(ui->RecFTPProxyTypeCB, loaded_.RecFTPProxyType);
    s.RecFTPProxyHost = ui->RecFTPProxyHostEdit->text();
    s.RecFTPProxyPort = ui->RecFTPProxyPortEdit->text();
    s.RecFTPProxyUser = ui->RecFTPProxyUserEdit->text();
    s.RecFTPProxyPsw = ui->RecFTPProxyPswEdit->text();
    s.RecMono = FlagText(ui->RecMonoCB->isChecked());
    s.SendFTPProxyType = SelectedIndex(ui->SendFTPProxyTypeCB, loaded_.SendFTPProxyType);
    s.SendFTPProxyHost = ui->SendFTPProxyHostEdit->text();
    s.SendFTPProxyPort = ui->SendFTPProxyPortEdit->text();
    s.SendFTPProxyUser = ui->SendFTPProxyUserEdit->text();
    s.SendFTPProxyPsw = ui->SendFTPProxyPswEdit->text();
    // Blanks around the codes are cut here as in Put, so they do not reach the record.
    s.BaseCode = ui->BaseCodeEdit->text().trimmed();
    s.SendTLS = ui->SendTLSCB->isChecked();
    s.RecLocalFilename = ui->RecLocalFileEdit->text();
    s.SendLocalFilename = ui->SendLocalFileEdit->text();
    s.RecFTPPort = QString::number(ui->RecFTPPortSE->value());
    s.SendFTPPort = QString::number(ui->SendFTPPortSE->value());
    s.OneSTimeout = ui->OneSTimeoutSE->value();
    s.InjSend = FlagText(ui->InjOnSendCB->isChecked());
    s.InjSendPath = ui->InjSendPathEdit->text();
    s.InjSendMask = ui->InjSendMaskEdit->text();
    // Whatever is neither the first nor the second choice is saved as 2.
    s.InjSendType = ui->InjSendAllCB->isChecked() ? 0 : ui->InjSendOnlyNewCB->isChecked() ? 1 : 2;
    s.InjSendExc = MemoText(ui->InjSendExcMemo);
    s.InjRec = FlagText(ui->InjOnRecCB->isChecked());
    s.InjRecPath = ui->InjRecPathEdit->text();
    s.InjRecExc = MemoText(ui->InjRecExcMemo);
    s.RecHardFreeUsers = FlagText(ui->RecHardFreeUsersCB->isChecked());
    s.RecCheckOldFile = FlagText(ui->RecCheckOldFileCB->isChecked());
    s.SendZipPsw = ui->SendZipPswEdit->text();
    // The passive mode has its own text form, so it goes through PassiveText and IsPassive, not
    // through FlagText and IsOn like the other flags.
    s.RecFTPPassMode = PassiveText(ui->RecFTPPassModeCB->isChecked());
    s.SendFTPPassMode = PassiveText(ui->SendFTPPassModeCB->isChecked());
    s.Send1CFormat = FlagText(ui->Send1CFormatCB->isChecked());
    s.RecService = ServiceList(ServiceBoxes(*ui, true));
    s.SendService = ServiceList(ServiceBoxes(*ui, false));
    s.RecEvent = EventList(EventGroups(*ui, true));
    s.SendEvent = EventList(EventGroups(*ui, false));
    s.SendAttachLog = FlagText(ui->SendAttachLogCB->isChecked());
    s.RecExtrLog = FlagText(ui->RecExtrLogCB->isChecked());
    s.RecMonoOnSize = FlagText(ui->RecMonoOnSizeCB->isChecked());
    s.RecArcSize = ui->RecArcSizeSE->value();
    s.SendTLSMethod = SelectedIndex(ui->SendTLSMethodCB, loaded_.SendTLSMethod);
    s.RecTLS = FlagText(ui->RecTLSCB->isChecked());
    s.RecTLSMethod = SelectedIndex(ui->RecTLSMethodCB, loaded_.RecTLSMethod);
    s.SendSenderEmail = ui->SendSenderEmailEdit->text();
    s.RecDelLocFileAfter = ui->RecDelLocFileAfterCB->isChecked();
    s.RecAutoClosePause = ui->RecAutoClosePauseSE->value();
    s.RecSTLS = FlagText(ui->RecSTLSCB->currentIndex() == 1);
    s.SendStartTLS = FlagText(ui->SendStartTLSCB->currentIndex() == 1);
    s.RecFTPTLS = FlagText(ui->RecFTPTLSCB->isChecked());
    s.SendFTPTLS = FlagText(ui->SendFTPTLSCB->isChecked());
    return s;
}

// Overridden so that QDialog's own ways of accepting also save. Confirm therefore ends with the
// qualified QDialog::accept(); a plain accept() would lead back here.
void TExchangeForm::accept()
{
    Confirm();
}

// Esc and the cancel button both end here. While Busy() holds the request is ignored, and the user
// has to repeat it afterwards.
void TExchangeForm::reject()
{
    if (Busy())
        return;
    QDialog::reject();
}

void TExchangeForm::closeEvent(QCloseEvent* event)
{
    // Ignoring the event is what keeps the window open; returning without it would leave the event
    // accepted and the window closed.
    if (Busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The record and its schedule go in one transaction: a failure changes
// nothing, says why and leaves the dialog open with the user's values.
void TExchangeForm::Confirm()
{
    // Ctrl+Enter confirms only what a click on Ok could.
    if (Busy() || save_->Running() || !ui->OkBtn->isEnabled())
        return;
    save_->SaveThenAccept(*this, kTitle, QStringLiteral("Ошибка! Настройки обмена не сохранены."),
                          [this, values = Values(), entries = ScheduleEntries()] {
                              id_ = session_.Records().SaveExchange(id_, values, entries);
                          });
}

// A switch between radio buttons emits toggled twice, from the one going off and the one coming
// on, so the rule runs twice. That does no harm because each rule works out the full state anew
// from the controls and changes no input that another rule reads.
void TExchangeForm::ConnectRules()
{
    for (QCheckBox* box : {ui->AutoConnCB, ui->AutoDisConnCB})
        connect(box, &QCheckBox::toggled, this, &TExchangeForm::ApplyDialUpRules);
    for (QRadioButton* button : {ui->RecMailRB, ui->RecFTPRB, ui->RecLocalRB})
        connect(button, &QRadioButton::toggled, this, &TExchangeForm::ApplyReceiveTransportRule);
    for (QRadioButton* button : {ui->SendMailRB, ui->SendFTPRB, ui->SendLocalRB})
        connect(button, &QRadioButton::toggled, this, &TExchangeForm::ApplySendTransportRule);
    // The number of codes decides which fields of both directions make sense and what their hints
    // say, so three rules depend on this one field.
    connect(ui->BaseCodeEdit, &QLineEdit::textChanged, this, [this] {
        ApplyReceiveTransportRule();
        ApplySendTransportRule();
        ApplyCodeHints();
    });
    connect(ui->SendAuthCB, &QCheckBox::toggled, this, &TExchangeForm::ApplySendAuthRule);
    for (QComboBox* proxy : {ui->RecFTPProxyTypeCB, ui->SendFTPProxyTypeCB})
        connect(proxy, &QComboBox::currentIndexChanged, this, &TExchangeForm::ApplyProxyRules);
    for (QCheckBox* box : {ui->RecTLSCB, ui->SendTLSCB})
        connect(box, &QCheckBox::toggled, this, &TExchangeForm::ApplyTlsRules);
    for (QCheckBox* box : {ui->RecMonoCB, ui->RecMonoOnSizeCB})
        connect(box, &QCheckBox::toggled, this, &TExchangeForm::ApplyMonoRules);
    for (QCheckBox* box : {ui->RecRepairCB, ui->SendRepairCB})
        connect(box, &QCheckBox::toggled, this, &TExchangeForm::ApplyServiceRules);
    for (bool receive : {true, false})
        for (const TEventGroup& group : EventGroups(*ui, receive))
            connect(group.run, &QCheckBox::toggled, this, &TExchangeForm::ApplyEventRules);
    for (QCheckBox* box : {ui->InjOnSendCB, ui->InjOnRecCB})
        connect(box, &QCheckBox::toggled, this, &TExchangeForm::ApplyInjectionRules);
    connect(ui->AutoCB, &QCheckBox::toggled, this, &TExchangeForm::ApplyScheduleRule);
    // Runs at each keystroke in the folder field; RefreshInfobase sorts out the results that are
    // overtaken.
    connect(ui->OneSPathCB, &QComboBox::currentTextChanged, this, &TExchangeForm::RefreshInfobase);
}

void TExchangeForm::ConnectButtons()
{
    connect(ui->OkBtn, &QPushButton::clicked, this, &TExchangeForm::Confirm);
    EnableWhileLinked(session_, *ui->OkBtn);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &TExchangeForm::reject);
    connect(ui->Label10, &QLabel::linkActivated, this, &TExchangeForm::ShowHelp);
    connect(ui->Image1, &QLabel::linkActivated, this, &TExchangeForm::ShowHelp);

    const auto pickFolder = [this](QLineEdit* edit, bool withSeparator) {
        const QString folder = Dialogs::ExistingFolder(this, QStringLiteral("Выбор каталога"), edit->text());
        if (!folder.isEmpty())
            edit->setText(withSeparator ? WithTrailingSeparator(folder) : StripTrailingBackslash(folder));
    };
    connect(ui->SpeedButton3, &QToolButton::clicked, this, [this] {
        const QString folder =
            Dialogs::ExistingFolder(this, QStringLiteral("Выбор каталога"), ui->OneSPathCB->currentText());
        if (!folder.isEmpty())
            ui->OneSPathCB->setEditText(folder);
    });
    connect(ui->SpeedButton7, &QToolButton::clicked, this, [=, this] { pickFolder(ui->InjSendPathEdit, true); });
    connect(ui->SpeedButton8, &QToolButton::clicked, this, [=, this] { pickFolder(ui->InjRecPathEdit, true); });
    connect(ui->SpeedButton2, &QToolButton::clicked, this, [=, this] { pickFolder(ui->RecDirEdit, false); });
    connect(ui->SpeedButton1, &QToolButton::clicked, this, [this] {
        const QString file = Dialogs::OpenFileName(this, QStringLiteral("Выбор файла для отправки"),
                                                   ui->SendFileEdit->text(),
                                                   QStringLiteral("*.zip (*.zip);;*.* (*)"));
        if (!file.isEmpty())
            ui->SendFileEdit->setText(file);
    });
    for (bool receive : {true, false}) {
        for (const TEventGroup& group : EventGroups(*ui, receive)) {
            QLineEdit* command = group.command;
            connect(group.browse, &QToolButton::clicked, this, [this, command] {
                const QString file = Dialogs::OpenFileName(this, QStringLiteral("Выбор файла"), command->text(),
                                                           QStringLiteral("Все файлы (*)"));
                if (!file.isEmpty())
                    command->setText(EventCommandFor(file));
            });
        }
    }

    // The default values follow the infobase folder and its codes.
    // Without an infobase folder there is nothing to take them from.
    const auto infobaseFolder = [this]() -> std::optional<QString> {
        const QString folder = StripTrailingBackslash(ui->OneSPathCB->currentText().trimmed());
        if (!folder.isEmpty())
            return folder;
        Dialogs::Warn(this, kTitle, QStringLiteral("Укажите путь к ИБ на закладке «1С»: значения по умолчанию "
                                                   "берутся из него."));
        return std::nullopt;
    };
    connect(ui->SpeedButton4, &QToolButton::clicked, this, [this, infobaseFolder] {
        const std::optional<QString> found = infobaseFolder();
        if (!found)
            return;
        const QString& folder = *found;
        const bool central = !ui->BaseCodeEdit->text().trimmed().isEmpty();
        ui->RecDirEdit->setText(folder + (central ? QStringLiteral("/PC") : QStringLiteral("/CP")));
    });
    connect(ui->SpeedButton5, &QToolButton::clicked, this, [this, infobaseFolder] {
        const std::optional<QString> found = infobaseFolder();
        if (!found)
            return;
        const QString& folder = *found;
        const QString code = ui->BaseCodeEdit->text().trimmed();
        ui->SendFileEdit->setText(code.isEmpty() ? folder + QStringLiteral("/PC/УкажитеВашФайл.zip")
                                                 : folder + QStringLiteral("/CP/") + code + QStringLiteral("0.zip"));
    });
    connect(ui->SpeedButton6, &QToolButton::clicked, this, [this] {
        ui->SendPortEdit->setText(ui->SendTLSCB->isChecked() ? QStringLiteral("465") : QStringLiteral("25"));
    });
    connect(ui->SpeedButton9, &QToolButton::clicked, this, [this] {
        QString values = ui->SendEmailEdit->text();
        if (EditCodeMapping(this, session_, TCodeMappingMode::Email, ui->BaseCodeEdit->text(), values))
            ui->SendEmailEdit->setText(values);
    });
    connect(ui->SpeedButton10, &QToolButton::clicked, this, [this] {
        QString values = ui->SendHeaderEdit->text();
        if (EditCodeMapping(this, session_, TCodeMappingMode::Subject, ui->BaseCodeEdit->text(), values))
            ui->SendHeaderEdit->setText(values);
    });

    connect(ui->TestConnBtn, &QPushButton::clicked, this, &TExchangeForm::TestDial);
    connect(ui->TestDisconnBtn, &QPushButton::clicked, this, &TExchangeForm::TestHangUp);
    connect(ui->RecFTPCheckBtn, &QPushButton::clicked, this, [this] {
        ShowCheck([values = Values()](const TCheckStep& step) { return CheckReceiveFtp(values, step); });
    });
    connect(ui->SendFTPCheckBtn, &QPushButton::clicked, this, [this] {
        ShowCheck([values = Values()](const TCheckStep& step) { return CheckSendFtp(values, step); });
    });
    connect(ui->RecMailCheckBtn, &QPushButton::clicked, this, [this] {
        ShowCheck([values = Values(), ca = session_.Settings().CAFile()](const TCheckStep& step) {
            return CheckReceiveMail(values, ca, step);
        });
    });
    connect(ui->SendMailCheckBtn, &QPushButton::clicked, this, [this] {
        ShowCheck([values = Values(), ca = session_.Settings().CAFile()](const TCheckStep& step) {
            return CheckSendMail(values, ca, step);
        });
    });
    connect(ui->AddTimeBtn, &QPushButton::clicked, this, [this] { ScrollIntoView(*AddScheduleRow(nullptr)); });
}

void TExchangeForm::ShowHelp()
{
    ShowProgramHelpPage(QStringLiteral("interface2.html"), this);
}

// Dialling and hanging up have separate switches, so either can be used without the other, and
// each test button follows its own switch.
void TExchangeForm::ApplyDialUpRules()
{
    const bool dial = ui->AutoConnCB->isChecked();
    Enable({ui->AutoConnsCB, ui->ConnLoginEdit, ui->ConnPswEdit, ui->TestConnBtn}, dial);
    Enable({ui->AutoDisConnsCB, ui->TestDisconnBtn}, ui->AutoDisConnCB->isChecked());
}

// Two conditions meet here: the chosen transport and whether the exchange has one code or several.
// The folder depends on the code count alone, the subject on both, and the remaining fields on the
// transport.
void TExchangeForm::ApplyReceiveTransportRule()
{
    const bool one = !HasSeveralCodes(ui->BaseCodeEdit->text());
    const bool mail = ui->RecMailRB->isChecked();
    const bool ftp = ui->RecFTPRB->isChecked();
    Enable({ui->RecDirEdit, ui->SpeedButton4, ui->SpeedButton2}, one);
    Enable({ui->RecPopEdit, ui->RecPortEdit, ui->RecLoginEdit, ui->RecPswEdit, ui->RecOldSE, ui->RecOldDaysLabel,
            ui->RecMailCheckBtn},
           mail);
    Enable(ui->RecHeaderEdit, mail && one);
    Enable({ui->RecFTPPageControl, ui->RecFTPHostEdit, ui->RecFTPPortSE, ui->RecFtpLoginEdit, ui->RecFTPPswEdit,
            ui->RecFTPFileEdit, ui->RecFTPPassModeCB, ui->RecFTPTLSCB, ui->RecFTPProxyTypeCB},
           ftp);
    Enable(ui->RecLocalFileEdit, ui->RecLocalRB->isChecked());
    // The proxy fields depend on FTP being chosen and on the proxy type, so they are not in the
    // list above and need their own rule after a change of transport.
    ApplyProxyRules();
}

// With one code the file and, for mail, the subject are entered directly. With several codes these
// fields are disabled, and mail offers the per-code editors and Send1CFormatCB instead.
void TExchangeForm::ApplySendTransportRule()
{
    const bool one = !HasSeveralCodes(ui->BaseCodeEdit->text());
    const bool mail = ui->SendMailRB->isChecked();
    const bool ftp = ui->SendFTPRB->isChecked();
    Enable({ui->SendFileEdit, ui->SpeedButton5, ui->SpeedButton1}, one);
    Enable({ui->SendEmailEdit, ui->SendSMTPEdit, ui->SendPortEdit, ui->SendAuthCB, ui->SendMailCheckBtn}, mail);
    Enable(ui->SendHeaderEdit, mail && one);
    Enable({ui->Send1CFormatCB, ui->SpeedButton9, ui->SpeedButton10}, mail && !one);
    Enable({ui->SendFTPPageControl, ui->SendFTPHostEdit, ui->SendFTPPortSE, ui->SendFTPLoginEdit,
            ui->SendFTPPswEdit, ui->SendFTPFileEdit, ui->SendFTPPassModeCB, ui->SendFTPTLSCB, ui->SendFTPProxyTypeCB},
           ftp);
    Enable(ui->SendLocalFileEdit, ui->SendLocalRB->isChecked());
    ApplySendAuthRule();
    ApplyProxyRules();
}

void TExchangeForm::ApplySendAuthRule()
{
    // The authentication box keeps its tick when another transport is chosen, so the transport is
    // tested as well; otherwise the login would stay enabled under FTP.
    Enable({ui->SendLoginEdit, ui->SendPswEdit, ui->SendLoginNote},
           ui->SendAuthCB->isChecked() && ui->SendMailRB->isChecked());
}

void TExchangeForm::ApplyProxyRules()
{
    // Type 0 means no proxy. The stored type counts where the list shows no selection, so an
    // unknown stored type such as 9 keeps its proxy fields open for editing.
    const bool rec = ui->RecFTPRB->isChecked() && SelectedIndex(ui->RecFTPProxyTypeCB, loaded_.RecFTPProxyType) != 0;
    Enable({ui->RecFTPProxyHostEdit, ui->RecFTPProxyPortEdit, ui->RecFTPProxyUserEdit, ui->RecFTPProxyPswEdit}, rec);
    const bool send =
        ui->SendFTPRB->isChecked() && SelectedIndex(ui->SendFTPProxyTypeCB, loaded_.SendFTPProxyType) != 0;
    Enable({ui->SendFTPProxyHostEdit, ui->SendFTPProxyPortEdit, ui->SendFTPProxyUserEdit, ui->SendFTPProxyPswEdit},
           send);
}

void TExchangeForm::ApplyTlsRules()
{
    Enable({ui->RecTLSMethodCB, ui->RecSTLSCB}, ui->RecTLSCB->isChecked());
    Enable({ui->SendTLSMethodCB, ui->SendStartTLSCB}, ui->SendTLSCB->isChecked());
}

// Freeing the users and the pause before closing matter to both exclusive modes, so either box
// enables them; the archive size belongs to the size-dependent mode alone.
void TExchangeForm::ApplyMonoRules()
{
    const bool exclusive = ui->RecMonoCB->isChecked() || ui->RecMonoOnSizeCB->isChecked();
    Enable({ui->RecHardFreeUsersCB, ui->RecAutoClosePauseSE}, exclusive);
    Enable(ui->RecArcSizeSE, ui->RecMonoOnSizeCB->isChecked());
}

// These three options refine the repair and are disabled without it. They keep their ticks, which
// are saved all the same.
void TExchangeForm::ApplyServiceRules()
{
    Enable({ui->RecSkipUnresolvedCB, ui->RecCreateForUnresolvedCB, ui->RecReconstructCB}, ui->RecRepairCB->isChecked());
    Enable({ui->SendSkipUnresolvedCB, ui->SendCreateForUnresolvedCB, ui->SendReconstructCB},
           ui->SendRepairCB->isChecked());
}

void TExchangeForm::ApplyEventRules()
{
    for (bool receive : {true, false})
        for (const TEventGroup& group : EventGroups(*ui, receive))
            Enable({group.command, group.browse, group.wait}, group.run->isChecked());
}

void TExchangeForm::ApplyInjectionRules()
{
    Enable({ui->InjSendPathEdit, ui->SpeedButton7, ui->InjSendMaskEdit, ui->InjSendAllCB, ui->InjSendOnlyNewCB,
            ui->InjSendNewChangeCB, ui->InjSendExcGroup},
           ui->InjOnSendCB->isChecked());
    Enable({ui->InjRecPathEdit, ui->SpeedButton8, ui->InjRecExcGroup}, ui->InjOnRecCB->isChecked());
}

void TExchangeForm::ApplyScheduleRule()
{
    Enable({ui->AddTimeBtn, ui->ScrollBox1}, ui->AutoCB->isChecked());
}

// Depends on the format label, not on an input, so no signal triggers it: RefreshInfobase calls it
// after writing the label. The comparison is exact, and an empty or different format disables
// packing.
void TExchangeForm::ApplyPackRule()
{
    const bool dbf = ui->TypeDBLabel->text() == QLatin1String("DBF");
    Enable({ui->RecPackCB, ui->SendPackCB}, dbf);
}

// With several codes the path must name a folder only, with one code it must include the file. The
// examples differ by direction: MEG1.zip for receiving, MEG0.zip for sending.
void TExchangeForm::ApplyCodeHints()
{
    const bool several = HasSeveralCodes(ui->BaseCodeEdit->text());
    const QString onlyFolderFtp = QStringLiteral("Необходимо указывать только путь. Например, \"/raspred/\".");
    const QString onlyFolderLocal = QStringLiteral("Необходимо указывать только путь. Например, \"/tmp/\".");
    const auto withFile = [](const QString& example) {
        return QStringLiteral("Необходимо указывать путь с именем файла. Например, \"%1\".").arg(example);
    };
    ui->RecFTPHintEdit->setText(several ? onlyFolderFtp : withFile(QStringLiteral("/raspred/MEG1.zip")));
    ui->RecLocalHintEdit->setText(several ? onlyFolderLocal : withFile(QStringLiteral("/tmp/MEG1.zip")));
    ui->SendFTPHintEdit->setText(several ? onlyFolderFtp : withFile(QStringLiteral("/raspred/MEG0.zip")));
    ui->SendLocalHintEdit->setText(several ? onlyFolderLocal : withFile(QStringLiteral("/tmp/MEG0.zip")));
}

void TExchangeForm::ApplyAllRules()
{
    ApplyDialUpRules();
    ApplyReceiveTransportRule();
    ApplySendTransportRule();
    ApplyTlsRules();
    ApplyMonoRules();
    ApplyServiceRules();
    ApplyEventRules();
    ApplyInjectionRules();
    ApplyScheduleRule();
    ApplyPackRule();
    ApplyCodeHints();
}

// Must be called on the dialog's thread, which alone changes the counters and the worker list.
// work runs on the new thread, so it may use only what it captured by value and has to return
// rather than throw; done runs back on the dialog's thread and may use the controls.
template <class T>
void TExchangeForm::RunOnWorker(bool blocking, std::function<T()> work, std::function<void(const T&)> done)
{
    ++running_;
    // Counts the blocking jobs so that overlapping ones disable the dialog once: the two of
    // Prepare take the counter from 0 to 2, and only the last to finish enables it again.
    if (blocking && blocking_++ == 0)
        setEnabled(false);
    QThread* worker = QThread::create([this, blocking, work = std::move(work), done = std::move(done)] {
        T result = work();
        // Queued to the dialog: dropped if the dialog is gone by then.
        QMetaObject::invokeMethod(
            this, [this, blocking, done, result] {
                // Comes before done, because done may open a message box: by then the dialog is
                // enabled again and this job no longer counts as running.
                Finished(blocking);
                done(result);
            },
            Qt::QueuedConnection);
    });
    // The thread object belongs to the dialog's thread, so it is deleted there by the event loop,
    // and its entry in workers_ becomes null.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Clears out the entries of deleted threads, so the list does not grow with every keystroke in
    // the folder field.
    workers_.removeAll(nullptr);
    workers_.append(worker);
    worker->start();
}

// The exact counterpart of the counting in RunOnWorker; blocking must have the value the job was
// started with, or the dialog would stay disabled or be enabled too soon.
void TExchangeForm::Finished(bool blocking)
{
    --running_;
    if (blocking && --blocking_ == 0)
        setEnabled(true);
}

void TExchangeForm::FillInfobaseFolders()
{
    RunOnWorker<QStringList>(
        true, [source = KnownInfobasesSourceFor(session_.Settings())] { return KnownInfobaseFolders(source); },
        [this](const QStringList& folders) {
            const QString text = ui->OneSPathCB->currentText();
            const QSignalBlocker quiet(ui->OneSPathCB);
            ui->OneSPathCB->clear();
            ui->OneSPathCB->addItems(folders);
            ui->OneSPathCB->setCurrentIndex(-1);
            ui->OneSPathCB->setEditText(text);
        });
}

void TExchangeForm::FillDialUpEntries()
{
    RunOnWorker<QStringList>(true, [] { return DialUpEntryNames(); }, [this](const QStringList& entries) {
        // Both names are read before the lists are cleared. While nothing is selected yet they
        // come from loaded_, so a stored entry becomes selected as soon as the list contains it.
        const QString dial = SelectedEntry(ui->AutoConnsCB, loaded_.AutoConnName);
        const QString hangUp = SelectedEntry(ui->AutoDisConnsCB, loaded_.AutoDisConnName);
        for (QComboBox* list : {ui->AutoConnsCB, ui->AutoDisConnsCB}) {
            list->clear();
            list->addItems(entries);
        }
        SelectEntry(ui->AutoConnsCB, dial);
        SelectEntry(ui->AutoDisConnsCB, hangUp);
    });
}

// The format and the users follow the folder as it is typed; only the newest
// look-up counts, and the typed user name survives every refresh. Typing
// goes on meanwhile, so this one does not disable the dialog.
void TExchangeForm::RefreshInfobase()
{
    struct TInfobase {
        QString format;
        QStringList users;
    };
    const int lookup = ++infobaseLookup_;
    const QString folder = ui->OneSPathCB->currentText();
    const QByteArray codePage = session_.Settings().CodePage();
    RunOnWorker<TInfobase>(
        false, [folder, codePage] { return TInfobase{DetectInfobaseFormat(folder), ReadInfobaseUsers(folder, codePage)}; },
        [this, lookup](const TInfobase& found) {
            if (lookup != infobaseLookup_)
                return;
            ui->TypeDBLabel->setText(found.format);
            ApplyPackRule();
            const QString user = ui->OneSLoginEdit->currentText();
            ui->OneSLoginEdit->clear();
            ui->OneSLoginEdit->addItems(found.users);
            ui->OneSLoginEdit->setCurrentIndex(-1);
            ui->OneSLoginEdit->setEditText(user);
        });
}

void TExchangeForm::TestDial()
{
    const QString command = session_.Settings().DialCommand();
    const QString entry = ui->AutoConnsCB->currentText();
    const QString login = ui->ConnLoginEdit->text();
    const QString password = ui->ConnPswEdit->text();
    RunOnWorker<int>(
        true, [=] { return RunDialCommand(command, entry, login, password); },
        [this](const int& result) {
            if (IsDialRefused(result))
                Dialogs::Error(this, kTitle, QStringLiteral("Ошибка! Не получается дозвониться."));
        });
}

void TExchangeForm::TestHangUp()
{
    const QString command = session_.Settings().DialCommand();
    const QString entry = ui->AutoDisConnsCB->currentText();
    RunOnWorker<int>(
        true, [=] { return RunHangUpCommand(command, entry); },
        [this](const int& result) {
            if (IsDialRefused(result))
                Dialogs::Error(this, kTitle, QStringLiteral("Ошибка! Не получается отключиться."));
        });
}

void TExchangeForm::ShowCheck(TCheckProgressForm::TCheck check)
{
    if (check_)
        return;
    check_ = TCheckProgressForm::Start(*this, std::move(check), [this](const TCheckOutcome& outcome) {
        check_ = nullptr;
        if (outcome.ok)
            Dialogs::Inform(this, QStringLiteral("Проверка подключения"), outcome.text);
        else
            Dialogs::Error(this, QStringLiteral("Проверка подключения"), outcome.text);
    });
    // Cancelled: the dialog is free at once, the check's answer goes nowhere.
    connect(check_, &QDialog::rejected, this, [this] { check_ = nullptr; });
}

ScheduleRow* TExchangeForm::AddScheduleRow(const ScheduleEntry* entry)
{
    auto* row = new ScheduleRow(session_, [this] { return id_; }, ui->ScheduleRowList);
    if (entry)
        row->Load(*entry);
    else
        row->SetRunnable(id_ != -1);
    auto* list = static_cast<QVBoxLayout*>(ui->ScheduleRowList->layout());
    list->insertWidget(list->count() - 1, row);
    rows_.append(row);
    connect(row, &ScheduleRow::DeleteRequested, this, &TExchangeForm::RemoveScheduleRow, Qt::QueuedConnection);
    return row;
}

void TExchangeForm::RemoveScheduleRow(ScheduleRow* row)
{
    // Deletes a row only while it is listed, so a second request queued for the same row finds
    // nothing and does not delete it twice. The pointer is compared, not used, before that test.
    if (rows_.removeOne(row))
        delete row;
}

// Collects the rows as they stand on the screen, in the order they were added. Removed rows are
// simply absent, and the result is what Confirm saves along with the record.
QList<ScheduleEntry> TExchangeForm::ScheduleEntries() const
{
    QList<ScheduleEntry> entries;
    for (const ScheduleRow* row : rows_)
        entries << row->Entry();
    return entries;
}
