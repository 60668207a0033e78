#include "../StandInSession.h"
#include "ExchangeFormFixture.h"

#include "core/storage/ProgramSettings.h"
#include "ui/common/Dialogs.h"
#include "ui/dialogs/TItemEditForm.h"
#include "ui/schedule/ScheduleRow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QComboBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Column 1 holds the values and column 0 the codes. The row counts from zero and must exist, since
// the item is used without a check.
void EditCell(QWidget& editor, int row, const QString& text)
{
    auto* grid = Control<QTableWidget>(editor, "ValueListEditor1");
    grid->item(row, 1)->setText(text);
}

} // namespace

// Values belong to codes by position, so equal codes keep values of their own
// and an empty entry keeps its place.
TEST_F(ExchangeFormTest, TheMappingEditorKeepsEachValueAtItsCodesPosition)
{
    struct Case {
        const char* what;
        QString codes, values;
        std::function<void(QWidget&)> edit;
        bool confirm;
        QString result;
    };
    const QList<Case> cases = {
        {"unchanged, first entry empty", "A,B,C", ",b@x, c@x", {}, true, ", b@x, c@x"},
        {"shorter value list", "A, B", "a@x", {}, true, "a@x, "},
        {"two equal codes", "A,A,B", "1,2,3", [](QWidget& e) { EditCell(e, 1, "zwei"); }, true, "1, zwei, 3"},
        {"cancelled", "A,B", "a,b", [](QWidget& e) { EditCell(e, 0, "new"); }, false, "a,b"},
    };
    QWidget parent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString values = c.values;
        QStringList keys;
        QString caption;
        InNextModal([&](QWidget& editor) {
            caption = editor.windowTitle();
            auto* grid = Control<QTableWidget>(editor, "ValueListEditor1");
            for (int row = 0; row < grid->rowCount(); ++row) {
                keys << grid->item(row, 0)->text();
                EXPECT_FALSE(grid->item(row, 0)->flags() & Qt::ItemIsEditable);
            }
            if (c.edit)
                c.edit(editor);
            QTest::keyClick(&editor, c.confirm ? Qt::Key_Return : Qt::Key_Escape,
                            c.confirm ? Qt::ControlModifier : Qt::NoModifier);
        });
        EXPECT_EQ(EditCodeMapping(&parent, *session_, TCodeMappingMode::Email, c.codes, values), c.confirm);
        EXPECT_EQ(values, c.result);
        EXPECT_EQ(caption, "Настройка соответствий");
        EXPECT_EQ(keys.size(), c.codes.count(',') + 1);
    }
    // The window keeps its size for the next time.
    TWindowPlacement placement = core_->Settings().Placement("ItemEditForm");
    placement.Width = 421;
    core_->Settings().SetPlacement("ItemEditForm", placement);
    int width = 0;
    InNextModal([&](QWidget& editor) {
        width = editor.width();
        editor.resize(433, editor.height());
        QTest::keyClick(&editor, Qt::Key_Escape);
    });
    QString values;
    EditCodeMapping(&parent, *session_, TCodeMappingMode::Subject, "A", values);
    EXPECT_EQ(width, 421);
    EXPECT_EQ(core_->Settings().Placement("ItemEditForm").Width, 433);
}

// Follows a value from the editor through the form's field into the database. Only the second code
// gets an address, so the leading ", " must survive each step to keep it with "Ф2".
TEST_F(ExchangeFormTest, TheAddressButtonEditsTheRecipientsPerCode)
{
    ASSERT_TRUE(RunNew([](TExchangeForm& form) {
        // The codes come first: the button that opens the editor is enabled only when there are
        // several.
        TypeInto(Control<QWidget>(form, "BaseCodeEdit"), "Ф1, Ф2");
        InNextModal([](QWidget& editor) {
            EditCell(editor, 1, "f2@example.com");
            Control<QPushButton>(editor, "OkBtn")->click();
        });
        Control<QToolButton>(form, "SpeedButton9")->click();
        EXPECT_EQ(Control<QLineEdit>(form, "SendEmailEdit")->text(), ", f2@example.com");
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    EXPECT_EQ(LoadAllExchanges(Db()).value(0).SendEmail, ", f2@example.com");
}

// Ports take digits only, typed or pasted: a port stored as text would read as 0.
TEST_F(ExchangeFormTest, PortFieldsRefuseAnythingButDigitsAlsoWhenPasted)
{
    RunNew([](TExchangeForm& form) {
        // Leaves the clipboard and the field changed, so each call clears the field before it
        // types or pastes.
        const auto check = [&form](const char* name) {
            SCOPED_TRACE(name);
            auto* port = Control<QLineEdit>(form, name);
            ASSERT_TRUE(port->isEnabled());
            port->clear();
            // Typed keys are filtered one by one: of "1a2-3 " the digits remain as "123".
            QTest::keyClicks(port, "1a2-3 ");
            EXPECT_EQ(port->text(), "123");
            port->clear();
            // A paste is accepted or refused as a whole. "80 80" must leave the field empty, not
            // turn into 8080 by dropping the space.
            QApplication::clipboard()->setText("80 80");
            port->paste();
            EXPECT_EQ(port->text(), "");
            QApplication::clipboard()->setText("8080");
            port->paste();
            EXPECT_EQ(port->text(), "8080");
        };
        check("RecPortEdit");
        check("SendPortEdit");
        for (const char* side : {"Rec", "Send"}) {
            Control<QRadioButton>(form, (QByteArray(side) + "FTPRB").constData())->click();
            // The proxy port can be edited only with FTP chosen and a proxy type other than the
            // first, so both are set before the check.
            Control<QComboBox>(form, (QByteArray(side) + "FTPProxyTypeCB").constData())->setCurrentIndex(1);
            check((QByteArray(side) + "FTPProxyPortEdit").constData());
        }
        form.done(QDialog::Rejected);
    });
}

// Without a code the send file gets a placeholder name; with " MEG " the code is trimmed and gives
// MEG0.zip. The code also swaps the CP and PC folders between receiving and sending. The port is
// 25, or 465 with TLS, and the slash typed after the folder is not doubled.
TEST_F(ExchangeFormTest, TheDefaultButtonsFollowTheFolderAndTheCodes)
{
    struct Case {
        const char* codes;
        bool tls;
        QString recDir, sendFile, port;
    };
    const QList<Case> cases = {
        {"", false, "/bases/Trade/CP", "/bases/Trade/PC/УкажитеВашФайл.zip", "25"},
        {" MEG ", true, "/bases/Trade/PC", "/bases/Trade/CP/MEG0.zip", "465"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        RunNew([&](TExchangeForm& form) {
            TypeInto(Control<QWidget>(form, "OneSPathCB"), "/bases/Trade/");
            TypeInto(Control<QWidget>(form, "BaseCodeEdit"), c.codes);
            if (c.tls)
                Control<QCheckBox>(form, "SendTLSCB")->click();
            // The buttons compute from what the page holds when pressed, so folder, code and TLS
            // are set beforehand.
            for (const char* button : {"SpeedButton4", "SpeedButton5", "SpeedButton6"})
                Control<QToolButton>(form, button)->click();
            EXPECT_EQ(Control<QLineEdit>(form, "RecDirEdit")->text(), c.recDir);
            EXPECT_EQ(Control<QLineEdit>(form, "SendFileEdit")->text(), c.sendFile);
            EXPECT_EQ(Control<QLineEdit>(form, "SendPortEdit")->text(), c.port);
            form.done(QDialog::Rejected);
        });
    }
}

// With no code or one code the paths name a file, and the examples differ by direction (MEG1 to
// receive, MEG0 to send). With "A,B" a single file name cannot serve both codes, so the hints ask
// for a folder.
TEST_F(ExchangeFormTest, TheHintsFollowTheNumberOfCodes)
{
    RunNew([](TExchangeForm& form) {
        // Reads the labels anew on each call, so the second comparison sees the texts after the
        // codes were typed.
        const auto hints = [&form] {
            QStringList texts;
            for (const char* name : {"RecFTPHintEdit", "RecLocalHintEdit", "SendFTPHintEdit", "SendLocalHintEdit"})
                texts << Control<QLabel>(form, name)->text();
            return texts;
        };
        EXPECT_EQ(hints(), (QStringList{"Необходимо указывать путь с именем файла. Например, \"/raspred/MEG1.zip\".",
                                        "Необходимо указывать путь с именем файла. Например, \"/tmp/MEG1.zip\".",
                                        "Необходимо указывать путь с именем файла. Например, \"/raspred/MEG0.zip\".",
                                        "Необходимо указывать путь с именем файла. Например, \"/tmp/MEG0.zip\"."}));
        TypeInto(Control<QWidget>(form, "BaseCodeEdit"), "A,B");
        EXPECT_EQ(hints(), (QStringList{"Необходимо указывать только путь. Например, \"/raspred/\".",
                                        "Необходимо указывать только путь. Например, \"/tmp/\".",
                                        "Необходимо указывать только путь. Например, \"/raspred/\".",
                                        "Необходимо указывать только путь. Например, \"/tmp/\"."}));
        form.done(QDialog::Rejected);
    });
}

TEST_F(ExchangeFormTest, TheBrowseButtonsTakeThePickedPaths)
{
    RunNew([](TExchangeForm& form) {
        Control<QCheckBox>(form, "InjOnSendCB")->click();
        Control<QCheckBox>(form, "RecBeforeEventCB")->click();
        struct Case {
            const char* button;
            QString picked;
            const char* field;
            QString shown;
        };
        const QList<Case> cases = {
            {"SpeedButton3", "/bases/Склад/", "OneSPathCB", "/bases/Склад/"},
            {"SpeedButton7", "/inject/out", "InjSendPathEdit", "/inject/out/"},
            {"SpeedButton2", "/bases/Склад/PC/", "RecDirEdit", "/bases/Склад/PC"},
            {"SpeedButton1", "/bases/out/MEG0.zip", "SendFileEdit", "/bases/out/MEG0.zip"},
            {"RecBeforeEventBtn", "/usr/local/bin/перед.sh", "RecBeforeEventEdit", "/usr/local/bin/перед.sh"},
            // A path with a blank comes in quotes, so that parameters may follow it.
            {"RecBeforeEventBtn", "/opt/мои программы/перед.sh", "RecBeforeEventEdit",
             "\"/opt/мои программы/перед.sh\""},
            {"SpeedButton2", "", "RecDirEdit", "/bases/Склад/PC"},   // cancelled: unchanged
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.button);
            if (!c.picked.isEmpty())
                Dialogs::SetNextFileName(c.picked);
            Control<QToolButton>(form, c.button)->click();
            QWidget* field = Control<QWidget>(form, c.field);
            const QString text = qobject_cast<QComboBox*>(field) ? static_cast<QComboBox*>(field)->currentText()
                                                                 : static_cast<QLineEdit*>(field)->text();
            EXPECT_EQ(text, c.shown);
        }
        form.done(QDialog::Rejected);
    });
}

// "Выполнить" starts the row's job for the stored exchange, at once and
// without a schedule entry; a new exchange has nothing to run.
TEST_F(ExchangeFormTest, ARowRunsItsJobForTheStoredExchange)
{
    testsupport::TStandInSession session(*session_);
    int id = 7;
    ScheduleRow row(session, [&id] { return id; });
    const auto run = [&row] { Control<QPushButton>(row, "ExecBtn")->click(); };
    Control<QCheckBox>(row, "WriteIfReadCB")->click();
    run();
    Control<QRadioButton>(row, "DRecCB")->click();
    run();
    Control<QRadioButton>(row, "DSendCB")->click();
    run();
    id = -1;
    run();
    using K = TSessionCommandKind;
    EXPECT_EQ(session.commands, (QList<TSessionCommand>{{.Kind = K::ReceiveThenSend, .Id = 7, .SendOnlyIfReceived = true},
                                                        {.Kind = K::Receive, .Id = 7},
                                                        {.Kind = K::Send, .Id = 7}}));
}

// "По умолч." of the folders asks for the infobase path first instead of
// giving "/PC"; a stamp never written shows a dash; a new schedule row comes
// into sight in its list.
TEST_F(ExchangeFormTest, SmallThingsOfTheDialog)
{
    const int id = InsertExchange(Db(), NewExchangeSettings());
    RunEdit(id, [](TExchangeForm& form) {
        EXPECT_EQ(Control<QLabel>(form, "LastReadLabel")->text(), QStringLiteral("Последняя загрузка: —"));
        Control<QComboBox>(form, "OneSPathCB")->setEditText(QString());
        Dialogs::TakeShownTexts();
        for (const char* button : {"SpeedButton4", "SpeedButton5"}) {
            SCOPED_TRACE(button);
            Control<QWidget>(form, "RecDirEdit")->setProperty("text", QStringLiteral("/было"));
            Control<QWidget>(form, "SendFileEdit")->setProperty("text", QStringLiteral("/было.zip"));
            Control<QToolButton>(form, button)->click();
            EXPECT_EQ(Dialogs::TakeShownTexts().size(), 1);
            EXPECT_EQ(Control<QWidget>(form, "RecDirEdit")->property("text").toString(), QStringLiteral("/было"));
            EXPECT_EQ(Control<QWidget>(form, "SendFileEdit")->property("text").toString(), QStringLiteral("/было.zip"));
        }

        Control<QCheckBox>(form, "AutoCB")->setChecked(true);
        auto* list = Control<QScrollArea>(form, "ScrollBox1");
        auto* pages = Control<QTabWidget>(form, "PageControl1");
        for (int i = 0; i < pages->count(); ++i)
            if (pages->widget(i)->isAncestorOf(list))
                pages->setCurrentIndex(i);
        for (int i = 0; i < 6; ++i)
            Control<QPushButton>(form, "AddTimeBtn")->click();
        ASSERT_EVENTUALLY(list->verticalScrollBar()->value() > 0);
        const QList<ScheduleRow*> rows = form.findChildren<ScheduleRow*>();
        ASSERT_FALSE(rows.isEmpty());
        const QWidget* last = rows.last();
        const QRect inView(last->mapTo(list->viewport(), QPoint()), last->size());
        EXPECT_TRUE(list->viewport()->rect().contains(inView));
        form.done(QDialog::Rejected);
    });
}
