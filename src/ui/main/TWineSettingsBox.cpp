/*
 * Lets the user edit the Wine command and prefix and check on demand whether that setup can run.
 * The two fields are bound to the session's settings through typed settings, which Load()
 * refreshes. Check() takes a snapshot of the settings on the main thread, hands it to a worker and
 * gets the result back in ShowCheck() on the main thread. The button stays disabled in between, so
 * one box runs one check at a time.
 */
#include "ui/main/TWineSettingsBox.h"

#include "core/engine/wine/WineCheck.h"
#include "core/engine/wine/WineSetup.h"
#include "core/session/ProgramSession.h"
#include "core/storage/ProgramSettings.h"
#include "platform/ThreadEnd.h"
#include "ui/common/TypedSetting.h"
#include "ui/main/WidgetNames.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

TWineSettingsBox::TWineSettingsBox(TProgramSession& session, QWidget* parent)
    : QGroupBox(QStringLiteral("1С для Windows (Wine)"), parent), session_(session)
{
    setObjectName(QStringLiteral("WineGB"));
    setAccessibleName(title());
    auto* commandLabel = new QLabel(QStringLiteral("Команда Wine:"), this);
    WineCommandE = Named(new QLineEdit(this), QStringLiteral("WineCommandE"), commandLabel->text());
    // A placeholder is only a hint: the field's text stays empty, and so does the value read from
    // it.
    WineCommandE->setPlaceholderText(QStringLiteral("wine"));
    commandLabel->setBuddy(WineCommandE);
    auto* prefixLabel = new QLabel(QStringLiteral("Префикс Wine:"), this);
    WinePrefixE = Named(new QLineEdit(this), QStringLiteral("WinePrefixE"), prefixLabel->text());
    WinePrefixE->setPlaceholderText(QStringLiteral("папка над drive_c, где лежит 1cv7.exe"));
    prefixLabel->setBuddy(WinePrefixE);
    WineCheckBtn = Named(new QPushButton(QStringLiteral("Проверить"), this), QStringLiteral("WineCheckBtn"));
    WineCheckL = Named(new QLabel(this), QStringLiteral("WineCheckL"), QStringLiteral("Итог проверки Wine"));
    WineCheckL->setWordWrap(true);
    // Lets the user select and copy the report, for instance to pass it on.
    WineCheckL->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* help = HelpLink(this, QStringLiteral("WineHelpL"), [this] { Q_EMIT HelpRequested(QStringLiteral("wine.html")); });

    auto* layout = new QGridLayout(this);
    layout->addWidget(commandLabel, 0, 0);
    layout->addWidget(WineCommandE, 0, 1);
    layout->addWidget(prefixLabel, 1, 0);
    layout->addWidget(WinePrefixE, 1, 1);
    layout->addWidget(WineCheckBtn, 2, 0);
    layout->addWidget(help, 2, 1, Qt::AlignRight);
    layout->addWidget(WineCheckL, 3, 0, 1, 2);

    // Needs the line edits to exist already, and must come before Load(), which dereferences both
    // typed settings.
    wineCommand_ =
        new TTypedSetting(session_, *WineCommandE, &TProgramSettings::WineCommand, &TProgramSettings::SetWineCommand);
    winePrefix_ =
        new TTypedSetting(session_, *WinePrefixE, &TProgramSettings::WinePrefix, &TProgramSettings::SetWinePrefix);
    Load();
    connect(WineCheckBtn, &QPushButton::clicked, this, &TWineSettingsBox::Check);
}

void TWineSettingsBox::Load()
{
    wineCommand_->Load();
    winePrefix_->Load();
}

void TWineSettingsBox::Check()
{
    WineCheckBtn->setEnabled(false);
    WineCheckL->setText(QStringLiteral("Проверяем..."));
    // Computed here so that the worker does not touch the session. Edits made while the check runs
    // do not affect its result.
    const TWineSetup setup = WineSetupFor(session_.Settings());
    // The box may be destroyed before the check ends. The worker merely carries the QPointer
    // along; it is tested and used on the main thread, where the box lives.
    QThread* worker = QThread::create([setup, box = QPointer<TWineSettingsBox>(this)] {
        const TWineCheck check = CheckWineSetup(setup);
        // The application object is the target because it outlasts the box. Since the call comes
        // from another thread, it is queued to the main thread, where widgets may be changed.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [box, check] {
            if (box)
                box->ShowCheck(check.Ready, check.Report);
        });
    });
    // Arranged before start(), so that a check which ends very quickly is covered too.
    DeleteWhenFinished(worker);
    worker->start();
}

// Completes what Check() began: it unlocks the button and replaces the waiting text with a verdict
// line followed by the report.
void TWineSettingsBox::ShowCheck(bool ready, const QString& report)
{
    WineCheckBtn->setEnabled(true);
    WineCheckL->setText((ready ? QStringLiteral("Всё готово к запуску 1С под Wine.\n")
                               : QStringLiteral("Для запуска 1С под Wine не хватает отмеченного \"Нет\".\n"))
                        + report);
}
