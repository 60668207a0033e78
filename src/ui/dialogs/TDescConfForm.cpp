#include "ui/dialogs/TDescConfForm.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QString Tabs(int count)
{
    return QString(count, u'\t');
}

} // namespace

// Two procedures plus an extended startup handler. The procedure names quoted in the
// ОбработкаОжидания calls must match the Процедура headings, because 1C finds the handler by that
// text. The 45 stands both in the user's warning and in the timer that closes the program, so
// change both together.
QStringList TDescConfForm::SnippetLines()
{
    // The same test opens the periodic check and the startup check, so both look for one file
    // name. The jobs that create the stop file have to use that name too.
    const QString stopTest = QStringLiteral("Если ФС.СуществуетФайл(КаталогИБ() +\"QuorvandelStop\") = 1 Тогда");
    // A tab and 52 dots; these lines are not 1C code but mark the place of the procedure's other
    // statements before and after the inserted block.
    const QString placeHolder = Tabs(1) + QString(52, u'.');
    return {
        QStringLiteral("Процедура  КворванделТестНаОбновление()"),
        Tabs(1) + stopTest,
        Tabs(2) + QStringLiteral("Предупреждение(\"Через 45 секунд программа будет закрыта.\" +РазделительСтрок+ "
                                 "\"Сохраните изменения!!!\",30); "),
        Tabs(2) + QStringLiteral("ОбработкаОжидания(\"КворванделЗакрыть\",45);"),
        Tabs(1) + QStringLiteral("КонецЕсли;"),
        QStringLiteral("КонецПроцедуры"),
        QString(),
        QStringLiteral("Процедура КворванделЗакрыть()"),
        Tabs(1) + QStringLiteral("ЗавершитьРаботуСистемы();"),
        QStringLiteral("КонецПроцедуры"),
        QString(),
        QStringLiteral("Процедура ПриНачалеРаботыСистемы()"),
        placeHolder,
        placeHolder,
        placeHolder,
        Tabs(1) + QStringLiteral("//Проверяем было ли обновление и убран ли файл"),
        Tabs(1) + stopTest,
        Tabs(2) + QStringLiteral("Предупреждение(\"Обновление еще не законченно    \" ,5);"),
        Tabs(2) + QStringLiteral("СтатусВозврата(0);"),
        Tabs(2) + QStringLiteral("Возврат;"),
        Tabs(1) + QStringLiteral("КонецЕсли;"),
        QString(),
        Tabs(1) + QStringLiteral("ОбработкаОжидания(\"КворванделТестНаОбновление\",60);"),
        placeHolder,
        placeHolder,
        placeHolder,
        QStringLiteral("КонецПроцедуры"),
    };
}

TDescConfForm::TDescConfForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TDescConfForm"));
    setWindowTitle(QStringLiteral("Описание подстройки конфигурации"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    const QString heading = QStringLiteral("Текст расположенный ниже необходимо внести в глобальный модуль конфигурации");
    auto* title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("DescL"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color: red;"));
    QFont large = title->font();
    // Relative to the label's own font, so the heading follows the system font size: 10 points
    // become 14.
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setBold(true);
    title->setFont(large);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("DescM"));
    text_->setAccessibleName(heading);
    text_->setReadOnly(true);
    // Without wrapping one snippet line stays one visible line, so the text looks just as it will
    // in the module.
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    text_->setFont(code);
    // The distance is measured in the box's own font, so a tab is as wide as four of its
    // characters and the nesting of the snippet lines up.
    text_->setTabStopDistance(QFontMetricsF(code).horizontalAdvance(u' ') * 4);
    const QStringList lines = SnippetLines();
    text_->setPlainText(lines.join(u'\n'));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(text_, 1);
    // Wide enough for the longest line, so the snippet reads without scrolling.
    const QFontMetrics metrics(code);
    int widest = 0;
    for (const QString& line : lines)
        widest = qMax(widest, metrics.horizontalAdvance(line));
    // The extra 80 pixels leave room beside the text for margins and the scroll bar. A longest
    // line of 900 pixels gives a width of 980, one of 500 gives the minimum of 640.
    resize(qMax(640, widest + 80), 520);
}

void TDescConfForm::ShowSnippet()
{
    // Centres over the parent when it is visible, otherwise on the free area of the screen. With
    // an area of 1920 by 1080 at the origin and a window of 700 by 520 the centres are (959, 539)
    // and (349, 259), so the window moves to (610, 280).
    const QWidget* owner = parentWidget();
    const QRect area = owner && owner->isVisible() ? owner->frameGeometry() : screen()->availableGeometry();
    move(area.center() - rect().center());
    // A reused window keeps its scroll position and cursor from the last showing, hence the jump
    // to the start.
    text_->moveCursor(QTextCursor::Start);
    exec();
}

void ShowConfigurationSnippet(QWidget* caller)
{
    // The list of top-level widgets includes hidden windows, so an instance that was created but
    // not shown yet is found as well. It keeps the parent it was created with; caller becomes a
    // parent only for the temporary window below, which lives until its modal loop ends.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TDescConfForm*>(window)) {
            form->ShowSnippet();
            return;
        }
    TDescConfForm form(caller);
    form.ShowSnippet();
}

QLabel* ConfigurationSnippetLink(QWidget& caller)
{
    // The lines the infobase's configuration needs for its users to be asked out.
    const QString name = QStringLiteral("Описание подстройки конфигурации");
    auto* link = new QLabel(QStringLiteral("<a href=\"#\">(?)</a>"), &caller);
    link->setObjectName(QStringLiteral("DescConfL"));
    link->setAccessibleName(name);
    link->setToolTip(name);
    QObject::connect(link, &QLabel::linkActivated, &caller, [&caller] { ShowConfigurationSnippet(&caller); });
    return link;
}
