/*
 * Checks and corrects the numbers typed into spin boxes and port fields. While the user types,
 * validation rates the text as acceptable, unfinished or refused; when the editing ends, an
 * unfinished text goes to fixup, which clamps it into range. Notices are kept as a widget property
 * and shown as a tool tip only if the field is visible. FinishEditing applies the same correction
 * to the focused field when nothing has made it lose the focus.
 */
#include "ui/common/NumberFields.h"

#include <QApplication>
#include <QLineEdit>
#include <QToolTip>
#include <optional>

namespace {

const char* const kNoticeProperty = "notice";

// The number in the text, blanks around it ignored; none for anything but
// an optional sign and digits (and for numbers no int can hold).
std::optional<qint64> Number(const QString& text)
{
    const QString t = text.trimmed();
    // Eleven characters hold the longest int, -2147483648, and a number of that length always fits
    // a qint64, so a value somewhat past the int range can still be clamped.
    if (t.isEmpty() || t.size() > 11)
        return std::nullopt;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

class TPortValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        const QString trimmed = input.trimmed();
        if (trimmed.size() != input.size()) {
            pos = std::min<int>(pos, trimmed.size());
            input = trimmed;
        }
        if (input.isEmpty())
            return Acceptable;
        if (input.size() > 5 || !std::all_of(input.begin(), input.end(), [](QChar c) { return c.isDigit(); }))
            return Invalid;
        const int port = input.toInt();
        // 0 and 65536 to 99999 are Intermediate so that typing can go on; fixup later turns 0 into
        // 1 and 70000 into 65535.
        return port >= 1 && port <= 65535 ? Acceptable : Intermediate;
    }

    void fixup(QString& input) const override
    {
        if (const auto n = Number(input))
            input = QString::number(std::clamp<qint64>(*n, 1, 65535));
    }
};

} // namespace

TSpinBox::TSpinBox(QWidget* parent) : QSpinBox(parent) {}

QValidator::State TSpinBox::validate(QString& input, int& pos) const
{
    // The text may carry the prefix and suffix, which would make Number refuse it, so they come
    // off first.
    QString core = input;
    if (!prefix().isEmpty() && core.startsWith(prefix()))
        core.remove(0, prefix().size());
    if (!suffix().isEmpty() && core.endsWith(suffix()))
        core.chop(suffix().size());
    const QString trimmed = core.trimmed();
    if (trimmed.isEmpty() || trimmed == u"-" || trimmed == u"+")
        return QValidator::Intermediate;
    const std::optional<qint64> n = Number(trimmed);
    if (!n)
        return QValidator::Invalid;
    // The text is rewritten only when blanks were dropped, and pos is pulled back so that the
    // cursor can't point past the shortened end.
    if (trimmed.size() != core.size()) {
        input = prefix() + trimmed + suffix();
        pos = std::min<int>(pos, input.size());
    }
    // In a field of 0 to 365, 400 is Intermediate, so it stays on screen until fixup makes it 365.
    return *n >= minimum() && *n <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

void TSpinBox::fixup(QString& input) const
{
    QString core = input;
    if (!prefix().isEmpty() && core.startsWith(prefix()))
        core.remove(0, prefix().size());
    if (!suffix().isEmpty() && core.endsWith(suffix()))
        core.chop(suffix().size());
    const std::optional<qint64> n = Number(core);
    const qint64 clamped = n ? std::clamp<qint64>(*n, minimum(), maximum()) : minimum();
    input = prefix() + QString::number(clamped) + suffix();
    notice_ = !n ? QStringLiteral("Пустое поле: взято наименьшее значение %1").arg(clamped)
                 : QStringLiteral("Допустимы значения от %1 до %2: взято %3").arg(minimum()).arg(maximum()).arg(clamped);
    // fixup is const in Qt's interface, while setting the property needs a mutable widget.
    ShowFieldNotice(*const_cast<TSpinBox*>(this), notice_);
}

void MakePortField(QLineEdit& field)
{
    field.setValidator(new TPortValidator(&field));
    QObject::connect(&field, &QLineEdit::inputRejected, &field, [&field] {
        ShowFieldNotice(field, QStringLiteral("Порт — число от 1 до 65535"));
    });
}

void ShowFieldNotice(QWidget& field, const QString& text)
{
    field.setProperty(kNoticeProperty, text);
    if (field.isVisible())
        QToolTip::showText(field.mapToGlobal(QPoint(0, field.height())), text, &field);
}

QString FieldNotice(const QWidget& field)
{
    return field.property(kNoticeProperty).toString();
}

void FinishEditing(QWidget& window)
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != &window)
        return;
    for (QWidget* w = focused; w && w != &window; w = w->parentWidget()) {
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            spin->interpretText();
            // Returning here keeps the line edit inside a spin box out of the plain field branch
            // below.
            return;
        }
    }
    if (auto* edit = qobject_cast<QLineEdit*>(focused); edit && edit->validator() && !edit->hasAcceptableInput()) {
        QString text = edit->text();
        edit->validator()->fixup(text);
        edit->setText(text);
    }
}
