#include "ArcGdFixture.h"

#include "core/storage/SettingsDatabase.h"
#include "ui/common/Dialogs.h"
#include "ui/common/SettingsSave.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Another program's hold on bases.db: a connection of its own with a write
// transaction open until released.
class TDatabaseHolder {
public:
    explicit TDatabaseHolder(const QString& path)
    {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db_.setDatabaseName(path);
        EXPECT_TRUE(db_.open());
        QSqlQuery q(db_);
        EXPECT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE"))) << q.lastError().text().toStdString();
    }
    ~TDatabaseHolder()
    {
        Release();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(kName);
    }
    void Release()
    {
        if (!held_)
            return;
        held_ = false;
        QSqlQuery q(db_);
        q.exec(QStringLiteral("ROLLBACK"));
    }

private:
    static inline const QString kName = QStringLiteral("holder");
    QSqlDatabase db_;
    bool held_ = true;
};

} // namespace

// While another program holds bases.db the dialog stays alive and open: it
// tries again in short steps, answering events meanwhile, and saves once the
// file is free; a hold that lasts says so in Russian, without SQL, and the
// dialog keeps the user's values for another Ok.
TEST_F(ArcGdTest, AHeldDatabaseNeverFreezesTheDialog)
{
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released after a while" : "held on");
        Dialogs::TakeShownTexts();
        std::optional<TDatabaseHolder> holder(std::in_place, Db().Path());
        int longestPauseMs = 0;
        bool openWhileHeld = false;
        const bool saved = RunGd([](TGDForm& f) { return f.NewGroupAction(); },
                                 [&](TGDForm& f) {
                                     TypeInto(Control<QWidget>(f, "NameEdit"), QStringLiteral("Вечер"));
                                     QElapsedTimer clock;
                                     clock.start();
                                     QTest::keyClick(&f, Qt::Key_Return, Qt::ControlModifier);
                                     longestPauseMs = int(clock.elapsed());
                                     openWhileHeld = f.isVisible() && !f.isEnabled();
                                     QElapsedTimer since;
                                     since.start();
                                     while (f.isVisible() && !f.isEnabled() &&
                                            since.elapsed() < 2 * TSettingsSave::GiveUpMs) {
                                         clock.restart();
                                         QTest::qWait(20);
                                         longestPauseMs = std::max(longestPauseMs, int(clock.elapsed()) - 20);
                                         if (released && since.elapsed() > 600)
                                             holder.reset();
                                     }
                                 });
        holder.reset();
        EXPECT_TRUE(openWhileHeld);
        // Never a pause near the connection's usual wait of seconds.
        EXPECT_LT(longestPauseMs, 1000);
        EXPECT_EQ(saved, released);
        // The first round's action, and none of the second's.
        EXPECT_EQ(LoadAllGroupActions(Db()).size(), 1);
        const QStringList shown = Dialogs::TakeShownTexts();
        if (released) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown[0].contains(TSettingsSave::BusyText(Db().Path()))) << shown[0].toStdString();
            EXPECT_FALSE(shown[0].contains(QStringLiteral("Запрос"))) << shown[0].toStdString();
            EXPECT_TRUE(leftOpen_) << "the dialog closed after a failed save";
        }
    }
}
