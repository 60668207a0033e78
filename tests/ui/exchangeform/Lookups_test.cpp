#include "ExchangeFormFixture.h"

#include "core/engine/configurator/Configurator.h"
#include "core/storage/ProgramSettings.h"
#include "platform/OneCRegistry.h"
#include "ui/common/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace testsupport;

namespace {

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

TEST_F(ExchangeFormTest, TheFolderListHoldsTheInfobasesTheRegistryStoreKnows)
{
    TOneCRegistry registry = TOneCRegistry::ForProgram();
    const QString titles = OneCRegistryRoot + "Titles";
    // The paths are the value names. The list is expected to cut each one at its last slash, so
    // "/bases/Склад/" becomes "/bases/Склад" and "/srv/1c/Trade" becomes "/srv/1c". They are
    // stored out of order so that the sorting shows.
    registry.SetString(titles, "/bases/Склад/", "Склад");
    registry.SetString(titles, "/bases/Бухгалтерия/", "Бух");
    registry.SetString(titles, "/srv/1c/Trade", "Trade");
    QStringList folders;
    RunNew([&](TExchangeForm& form) {
        folders = Items(Control<QComboBox>(form, "OneSPathCB"));
        form.done(QDialog::Rejected);
    });
    EXPECT_EQ(folders, (QStringList{"/bases/Бухгалтерия", "/bases/Склад", "/srv/1c"}));
}

// The format and the users follow the folder as it is typed; the user name
// typed meanwhile stays.
TEST_F(ExchangeFormTest, TheFormatAndTheUsersFollowTheFolder)
{
    MakeInfobase(Path("dbf"), "1Cv7.DD", {"Администратор", "Кладовщик", "user"});
    // This folder gets both format files, and the expected "DBF" shows that 1Cv7.DD takes
    // precedence over 1Cv7.DDS.
    MakeInfobase(Path("both"), "1Cv7.DDS", {});
    WriteFile(Path("both/1Cv7.DD"), "format");
    MakeInfobase(Path("sql"), "1Cv7.DDS", {"Иванов"});
    struct Case {
        QString folder;
        QString format;
        QStringList users;
        bool pack;
    };
    // The second case repeats the first with a trailing slash, which must make no difference. The
    // last folder does not exist, so its format is unknown and packing is off, as it is for SQL.
    const QList<Case> cases = {
        {Path("dbf"), "DBF", {"Администратор", "Кладовщик", "user"}, true},
        {Path("dbf") + '/', "DBF", {"Администратор", "Кладовщик", "user"}, true},
        {Path("both"), "DBF", {}, true},
        {Path("sql"), "SQL", {"Иванов"}, false},
        {Path("nothing"), "??", {}, false},
    };
    RunNew([&](TExchangeForm& form) {
        auto* users = Control<QComboBox>(form, "OneSLoginEdit");
        // Typed once, before the loop, and absent from all the users lists, so it shows that
        // refilling the list leaves the edit text alone.
        TypeInto(users, "Кто-то");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder.toStdString());
            TypeInto(Control<QComboBox>(form, "OneSPathCB"), c.folder);
            // Typing starts a look-up in the background; without this wait the checks could still
            // see the previous folder's results.
            ASSERT_TRUE(WaitIdle(form));
            EXPECT_EQ(Control<QLabel>(form, "TypeDBLabel")->text(), c.format);
            EXPECT_EQ(Items(users), c.users);
            EXPECT_EQ(users->currentText(), "Кто-то");
            EXPECT_EQ(Control<QWidget>(form, "RecPackCB")->isEnabled(), c.pack);
            EXPECT_EQ(Control<QWidget>(form, "SendPackCB")->isEnabled(), c.pack);
        }
        form.done(QDialog::Rejected);
    });
}

TEST_F(ExchangeFormTest, AUsersFileOutOfShapeGivesNoUsers)
{
    const QList<QByteArray> files = {
        "{\"Container.Contents\",{\"UserItemType\",\"Page.1\"}}",           // no second quote-comma-quote
        "no brace at all",
        "{\"Something.Else\",{\"UserItemType\",\"Page.1\",\"A\",\"h\"}}",   // no marker
        "{\"Container.Contents\",{\"UserItemType\",\"Page.1\",\"A\",\"h\"}",  // no closing "}}"
    };
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.toStdString());
        // Rewritten before each opening, and each file gets a fresh dialog, so no users from an
        // earlier round can linger.
        WriteFile(Path("base/usrdef/users.usr"), file);
        RunNew([&](TExchangeForm& form) {
            // The name goes in before the folder, so the failed look-up comes last and would be
            // the one to wipe it.
            TypeInto(Control<QComboBox>(form, "OneSLoginEdit"), "Петров");
            TypeInto(Control<QComboBox>(form, "OneSPathCB"), Path("base"));
            ASSERT_TRUE(WaitIdle(form));
            EXPECT_EQ(Control<QComboBox>(form, "OneSLoginEdit")->count(), 0);
            EXPECT_EQ(Control<QComboBox>(form, "OneSLoginEdit")->currentText(), "Петров");
            form.done(QDialog::Rejected);
        });
    }
}

// Both lists show NetworkManager's connection names; a stored name is
// selected where the machine knows it.
TEST_F(ExchangeFormTest, TheDialUpListsHoldTheConnectionNames)
{
    const int id = InsertExchange(Db(), FullRecord());
    RunEdit(id, [](TExchangeForm& form) {
        auto* dial = Control<QComboBox>(form, "AutoConnsCB");
        auto* hangUp = Control<QComboBox>(form, "AutoDisConnsCB");
        EXPECT_EQ(Items(dial), (QStringList{"Провайдер 1", "Дом:Работа"}));
        EXPECT_EQ(Items(hangUp), Items(dial));
        EXPECT_EQ(dial->currentText(), "Провайдер 1");
        // FullRecord's hang-up name is not one of the two connections, so nothing is selected.
        EXPECT_EQ(hangUp->currentIndex(), -1);
        form.done(QDialog::Rejected);
    });
}

// The test dials through DialCommand with the password on standard input,
// never among the arguments; only a refusal (691) says so.
TEST_F(ExchangeFormTest, TheDialTestsRunTheDialCommand)
{
    REQUIRE_TOOL("sh");
    struct Case {
        const char* button;
        int code;
        QStringList shown;
        QByteArray recorded;
    };
    // The script records one argument per line and then its standard input. When dialling, "*"
    // takes the password's place among the arguments; when hanging up, only the name and "/d" are
    // passed and the input is empty.
    const QList<Case> cases = {
        {"TestConnBtn", 691, {"Ошибка! Не получается дозвониться."}, "Провайдер 1\ndialer\n*\nstdin=dial secret\n"},
        {"TestConnBtn", 0, {}, "Провайдер 1\ndialer\n*\nstdin=dial secret\n"},
        {"TestDisconnBtn", 691, {"Ошибка! Не получается отключиться."}, "Дом:Работа\n/d\nstdin=\n"},
        {"TestDisconnBtn", 5, {}, "Дом:Работа\n/d\nstdin=\n"},
    };
    ExchangeSettings record = FullRecord();
    // FullRecord's own hang-up name is not in the list, so a listed one is needed for the button
    // to have something to disconnect.
    record.AutoDisConnName = "Дом:Работа";
    const int id = InsertExchange(Db(), record);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + std::to_string(c.code));
        const QString script = Path("rasdial.sh");
        // The script appends to this file, so what an earlier case recorded has to go first.
        QFile::remove(script + ".args");
        // An exit status keeps only its low eight bits, so "exit 691" arrives as 691 - 512 = 179,
        // and the error text depends on that value being taken for the refusal. IFS= and -r keep
        // spaces and backslashes in the password as they are.
        WriteFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.args\"\n"
                                         "IFS= read -r p; printf 'stdin=%s\\n' \"$p\" >> \"$0.args\"\nexit %1\n")
                              .arg(c.code)
                              .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        core_->Settings().SetDialCommand(script);
        RunEdit(id, [&](TExchangeForm& form) {
            Control<QPushButton>(form, c.button)->click();
            EXPECT_TRUE(form.Busy());
            // Satisfied when either the button or the whole dialog is disabled, since both keep Ok
            // from being pressed.
            EXPECT_FALSE(Control<QWidget>(form, "OkBtn")->isEnabled() && form.isEnabled());
            ASSERT_TRUE(WaitIdle(form));
            EXPECT_TRUE(form.isEnabled());
            EXPECT_EQ(Dialogs::TakeShownTexts(), c.shown);
            form.done(QDialog::Rejected);
        });
        EXPECT_EQ(ReadFile(script + ".args"), c.recorded);
    }
}

// While a test runs, neither Esc nor Ok nor closing ends the dialog; it
// ends once the test is done.
TEST_F(ExchangeFormTest, ARunningTestKeepsTheDialogOpen)
{
    REQUIRE_TOOL("sh");
    const QString script = Path("slow-rasdial.sh");
    // Waits until the test lets it go, so the check is running for sure.
    WriteFile(script, QStringLiteral("#!/bin/sh\nwhile [ ! -e \"%1\" ]; do sleep 0.05; done\nexit 0\n")
                          .arg(Path("go"))
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    core_->Settings().SetDialCommand(script);
    const int id = InsertExchange(Db(), FullRecord());
    // Read back from the database so that it carries the assigned ID and can be compared with the
    // later load.
    const ExchangeSettings before = *LoadExchange(Db(), id);
    bool stillOpen = false;
    EXPECT_TRUE(RunEdit(id, [&](TExchangeForm& form) {
        Control<QPushButton>(form, "TestConnBtn")->click();
        ASSERT_TRUE(form.Busy());
        // All four ways of closing are tried while the script is still waiting for its file.
        form.reject();
        form.accept();
        form.close();
        QTest::keyClick(&form, Qt::Key_Escape);
        stillOpen = form.isVisible();
        // Created only after the visibility has been noted; this ends the script, and Ok must then
        // work again.
        WriteFile(Path("go"), "");
        ASSERT_TRUE(WaitIdle(form));
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    EXPECT_TRUE(stillOpen);
    EXPECT_SAME_RECORD(*LoadExchange(Db(), id), before);
}
