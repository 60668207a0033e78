#include "ui/common/DialogConduct.h"
#include "ui/common/NumberFields.h"
#include "ui/common/TimePicker.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A dialog with one spin box and one port field, shown and active.
struct TNumberDialog {
    QDialog dialog;
    TSpinBox* spin = new TSpinBox;
    QLineEdit* port = new QLineEdit;
    QLineEdit* other = new QLineEdit;
    int confirmed = 0;

    explicit TNumberDialog(int low, int high, int value)
    {
        spin->setRange(low, high);
        spin->setValue(value);
        MakePortField(*port);
        auto* layout = new QVBoxLayout(&dialog);
        for (QWidget* w : {static_cast<QWidget*>(spin), static_cast<QWidget*>(port), static_cast<QWidget*>(other)})
            layout->addWidget(w);
        SetUpDialog(dialog, [this] { ++confirmed; });
        dialog.show();
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    void Retype(QWidget* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
};

} // namespace

// What is typed into a spin box is kept while typing and clamped to the
// limits when the editing ends, with a note; an emptied field takes the
// lowest value; blanks around a number are dropped.
TEST(NumberFieldsTest, ASpinBoxClampsWhatIsTyped)
{
    const struct {
        int low, high, before;
        QString typed, shown;
        int value;
        bool notice;
    } cases[] = {
        {0, 365, 10, QStringLiteral("400"), QStringLiteral("400"), 365, true},
        {0, 999999, 10, QStringLiteral("123456"), QStringLiteral("123456"), 123456, false},
        {0, 9999, 10, QStringLiteral("123456"), QStringLiteral("123456"), 9999, true},
        {5, 365, 10, QString(), QString(), 5, true},
        {5, 365, 10, QStringLiteral(" 47 "), QStringLiteral("47"), 47, false},
        {1, 100, 10, QStringLiteral("abc"), QString(), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        TNumberDialog d(c.low, c.high, c.before);
        d.Retype(d.spin, c.typed);
        EXPECT_EQ(d.spin->text(), c.shown);
        QTest::keyClick(d.spin, Qt::Key_Tab);
        EXPECT_EQ(d.spin->value(), c.value);
        EXPECT_EQ(d.spin->text(), QString::number(c.value));
        EXPECT_EQ(!d.spin->LastNotice().isEmpty(), c.notice) << d.spin->LastNotice().toStdString();
    }
}

// Ctrl+Enter while the spin box still holds typed text confirms its clamped value.
TEST(NumberFieldsTest, ConfirmingByKeysTakesTheTypedValue)
{
    TNumberDialog d(0, 365, 10);
    int valueAtConfirm = -1;
    d.Retype(d.spin, QStringLiteral("400"));
    QObject::connect(d.spin, &QSpinBox::valueChanged, [&](int v) { valueAtConfirm = v; });
    QTest::keyClick(d.spin, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(d.confirmed, 1);
    EXPECT_EQ(valueAtConfirm, 365);
}

// A port takes at most five digits, 0 and numbers above 65535 become the
// nearest limit when the editing ends, a pasted port loses its blanks, and a
// refused keystroke says why.
TEST(NumberFieldsTest, APortStaysWithinItsRange)
{
    const struct {
        QString typed, finished;
        bool refused;
    } cases[] = {
        {QStringLiteral("12345678901234567890"), QStringLiteral("12345"), true},
        {QStringLiteral("99999"), QStringLiteral("65535"), false},
        {QStringLiteral("0"), QStringLiteral("1"), false},
        {QStringLiteral("11x0"), QStringLiteral("110"), true},
        {QString(), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        TNumberDialog d(0, 10, 1);
        d.Retype(d.port, c.typed);
        QTest::keyClick(d.port, Qt::Key_Tab);
        EXPECT_EQ(d.port->text(), c.finished);
        EXPECT_EQ(!FieldNotice(*d.port).isEmpty(), c.refused);
    }

    TNumberDialog d(0, 10, 1);
    d.port->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("47311 "));
    d.port->paste();
    EXPECT_EQ(d.port->text(), QStringLiteral("47311"));
    QApplication::clipboard()->setText(QStringLiteral(" 25\n"));
    d.port->clear();
    d.port->paste();
    EXPECT_EQ(d.port->text(), QStringLiteral("25"));
}

// One click on a part of the time field and the digits typed replace it.
TEST(NumberFieldsTest, TheTimePickerTakesDigitsFromTheFirstClick)
{
    QDialog dialog;
    auto* picker = new TTimePicker;
    picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    picker->setTime(QTime(10, 20, 30));
    auto* other = new QLineEdit;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(other);
    layout->addWidget(picker);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    other->setFocus();

    const QFontMetrics metrics(picker->font());
    const auto click = [&](int characters) {
        // The middle of a part: its first digit and a half from the left.
        const int x = picker->findChild<QLineEdit*>()->x() + metrics.horizontalAdvance(QStringLiteral("00:00:00").left(characters)) +
                      metrics.horizontalAdvance(QStringLiteral("0")) / 2 + 2;
        QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, QPoint(x, picker->height() / 2));
    };
    click(0);
    QTest::keyClicks(picker, QStringLiteral("09"));
    EXPECT_EQ(picker->time(), QTime(9, 20, 30));
    click(4);
    QTest::keyClicks(picker, QStringLiteral("45"));
    EXPECT_EQ(picker->time(), QTime(9, 45, 30));
}
