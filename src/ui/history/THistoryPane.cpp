/*
 * Shows the lines a session reports in a read-only text box and saves them as RTF. A line enters
 * through AddLine into pending_, and ShowPending moves the whole queue into the document in one
 * edit. flushTimer_ decides when: while it is idle a line is shown at once and starts it, while it
 * runs lines only gather until it fires. Both the queue and the document are held to
 * HistoryPaneLines. Code that needs the box complete calls Flush first, as SaveRtf does.
 */
#include "ui/history/THistoryPane.h"

#include "core/session/ProgramSession.h"
#include "platform/DurableFile.h"
#include "ui/common/Dialogs.h"
#include "ui/history/RtfWriter.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QToolButton* FlatButton(QWidget* parent, const QString& name, QStyle::StandardPixmap icon, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    return button;
}

} // namespace

THistoryPane::THistoryPane(TProgramSession& session, QWidget* parent) : QGroupBox(QStringLiteral("История обмена"), parent)
{
    setObjectName(QStringLiteral("HistoryGB"));
    setAccessibleName(title());
    setMinimumHeight(110);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("HistoryRE"));
    text_->setAccessibleName(title());
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The document drops its own oldest blocks past this count, which ShowPending has to allow for
    // when it restores the scroll position.
    text_->document()->setMaximumBlockCount(HistoryPaneLines);

    saveButton_ = FlatButton(this, QStringLiteral("SaveHistoryBtn"), QStyle::SP_DialogSaveButton,
                             QStringLiteral("Сохранить историю обмена в файл"));
    clearButton_ = FlatButton(this, QStringLiteral("ClearHistoryBtn"), QStyle::SP_DialogResetButton,
                              QStringLiteral("Очистить историю обмена"));
    connect(saveButton_, &QToolButton::clicked, this, &THistoryPane::SaveToFile);
    connect(clearButton_, &QToolButton::clicked, this, &THistoryPane::Clear);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(saveButton_);
    buttons->addWidget(clearButton_);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->addLayout(buttons);
    layout->addWidget(text_, 1);

    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(FlushIntervalMs);
    // A firing that shows something starts the timer again, so a long burst appears in steps of
    // FlushIntervalMs. The first firing with nothing pending leaves it stopped, and the next line
    // is shown at once.
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        // The burst goes on while lines keep coming.
        if (pending_.isEmpty())
            return;
        ShowPending();
        flushTimer_.start();
    });
    connect(&session, &TProgramSession::LineShown, this, &THistoryPane::AddLine);
}

void THistoryPane::AddLine(const QString& line, bool isError)
{
    pending_.append({line, isError});
    // Lines that the pane would drop at once anyway need not wait for it.
    if (pending_.size() > HistoryPaneLines)
        pending_.remove(0, pending_.size() - HistoryPaneLines);
    if (flushTimer_.isActive())
        return;
    ShowPending();
    flushTimer_.start();
}

void THistoryPane::Flush()
{
    // Stopped, so that the next line after a flush counts as a lone one.
    flushTimer_.stop();
    ShowPending();
}

void THistoryPane::ShowPending()
{
    if (pending_.isEmpty())
        return;
    QScrollBar* bar = text_->verticalScrollBar();
    // Read before the insert, which moves the maximum: only a reader at the bottom follows the new
    // lines.
    const bool atEnd = bar->value() == bar->maximum();

    QTextCharFormat normal;
    normal.setForeground(QColor(Qt::black));
    normal.setFontWeight(QFont::Normal);
    QTextCharFormat error;
    error.setForeground(QColor(Qt::red));
    error.setFontWeight(QFont::Bold);

    QTextDocument* document = text_->document();
    // At the bound the oldest lines go: a reader who scrolled up stays on the
    // lines he reads, which move up by as many (one line per block, no wrap).
    const int held = bar->value();
    // An empty document still reports one block, which would count as a line.
    const int blocksBefore = document->isEmpty() ? 0 : document->blockCount();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    bool empty = document->isEmpty();
    for (const TPendingLine& line : std::as_const(pending_)) {
        // The break goes before a line, not after it, so no blank block trails the last one.
        if (!empty)
            cursor.insertBlock();
        empty = false;
        cursor.insertText(line.text, line.isError ? error : normal);
    }
    cursor.endEditBlock();
    // Counted after endEditBlock, once the bound has been applied: 19998 blocks and 5 new lines
    // make 20003, the document keeps 20000, so 3 were dropped and a reader at 500 goes to 497.
    const int dropped = blocksBefore + int(pending_.size()) - document->blockCount();
    pending_.clear();
    if (atEnd)
        bar->setValue(bar->maximum());
    else if (dropped > 0)
        bar->setValue(std::max(0, held - dropped));
}

QStringList THistoryPane::Lines() const
{
    QStringList lines;
    // Without this check an empty box would give one empty string, from the block it still has.
    if (text_->document()->isEmpty())
        return lines;
    for (QTextBlock block = text_->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

void THistoryPane::Clear()
{
    // Waiting lines go too, or the timer would show them after the clearing.
    pending_.clear();
    flushTimer_.stop();
    text_->clear();
}

void THistoryPane::SaveToFile()
{
    QString path = Dialogs::SaveFileName(this, QStringLiteral("Сохранить историю обмена в файл"), QString(),
                                         QStringLiteral("Текстовый файл (*.rtf);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".rtf");
    const QString error = SaveRtf(path);
    if (!error.isEmpty())
        Dialogs::Error(this, QStringLiteral("Кворвандел"),
                       QStringLiteral("Не удалось сохранить историю обмена в файл %1. %2").arg(path, error));
}

QString THistoryPane::SaveRtf(const QString& path)
{
    Flush();
    // A failed save never leaves half a file in the place of a good one.
    TDurableFile file(path);
    // The chain stops at the first step that fails, so Commit runs only after a complete write.
    if (!file.Open() || !file.Write(DocumentRtf(*text_->document())) || !file.Commit())
        return file.Error();
    return {};
}
