#include "ui/common/DialogConduct.h"

#include "ui/common/NumberFields.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QShortcut>
#include <QWheelEvent>

namespace {

// Marks the dialogs whose buttons never act on plain Enter.
const char* const kConductProperty = "quorvandelDialogConduct";

bool IsEnterKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool ChangesByWheel(const QObject* object)
{
    return qobject_cast<const QAbstractSpinBox*>(object) || qobject_cast<const QComboBox*>(object);
}

// One filter for the whole application: it sees every widget as it is
// polished, before it is first shown, so rows added to a dialog later are
// covered as well as the dialog's own controls.
class TControlConduct : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            Polished(watched);
        else if (event->type() == QEvent::Wheel && ChangesByWheel(watched))
            return WheelOverUnfocused(*static_cast<QWidget*>(watched), *static_cast<QWheelEvent*>(event));
        return false;
    }

private:
    static void Polished(QObject* watched)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return;
        if (ChangesByWheel(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        auto* button = qobject_cast<QPushButton*>(widget);
        if (button && button->window()->property(kConductProperty).toBool()) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
    }

    // Handed to the nearest scrolled area around the control, as if the
    // control were not there; eaten where there is none.
    static bool WheelOverUnfocused(QWidget& control, QWheelEvent& wheel)
    {
        if (control.hasFocus())
            return false;
        wheel.accept();
        for (QWidget* w = control.parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(w);
            if (!area)
                continue;
            QWidget* viewport = area->viewport();
            const QPointF at = viewport->mapFromGlobal(wheel.globalPosition());
            QWheelEvent passed(at, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
                               wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source());
            QCoreApplication::sendEvent(viewport, &passed);
            break;
        }
        return true;
    }
};

// Eats the plain Enter that no control of the dialog took, before QDialog
// would press its default button with it.
class TEnterGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override { return IsEnterKey(event); }
};

} // namespace

void KeepWheelToFocusedControls()
{
    static TControlConduct* conduct = [] {
        auto* filter = new TControlConduct(qApp);
        qApp->installEventFilter(filter);
        return filter;
    }();
    Q_UNUSED(conduct);
}

void SetUpDialog(QDialog& dialog, std::function<void()> confirm)
{
    KeepWheelToFocusedControls();
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setProperty(kConductProperty, true);
    dialog.installEventFilter(new TEnterGuard(&dialog));
    // Buttons made before the mark was set may be polished already.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    if (!confirm)
        confirm = [&dialog] { dialog.accept(); };
    for (const QKeyCombination keys : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), &dialog);
        shortcut->setContext(Qt::WindowShortcut);
        // The field still being typed in counts as left, as a click on Ok would leave it.
        QObject::connect(shortcut, &QShortcut::activated, &dialog, [&dialog, confirm] {
            FinishEditing(dialog);
            confirm();
        });
    }
}

void ScrollIntoView(QWidget& row)
{
    QTimer::singleShot(0, &row, [&row] {
        // The row has its place only once the pending layouts have run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QWidget* w = row.parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(&row);
                return;
            }
        }
    });
}
