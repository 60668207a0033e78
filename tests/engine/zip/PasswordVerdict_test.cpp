#include "TestSupport.h"

#include "core/engine/zip/ZipArchive.h"

#include <QByteArray>
#include <QFile>

using namespace testsupport;

namespace {

const QByteArray Password = "Pa55-word";
const QByteArray Text = QByteArray("Номенклатура;1250.00;НДС;Склад\r\n").repeated(400);

// The traditional encryption checks a password by one byte, so one wrong
// password in 256 lets an entry open and then fails on its data. Which ones
// those are depends on the archive's random encryption header: the fixture
// looks for them while the entry is alone in its archive, where nothing else
// can tell them.
class PasswordVerdictTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("alone.zip"), TZipArchive::TMode::Create, Password));
        ASSERT_TRUE(zip.AddFromMemory("a.txt", Text));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
        for (int k = 0; k < 20000 && passing_.size() < 4; ++k) {
            const QByteArray wrong = "wrong" + QByteArray::number(k);
            TZipArchive probe;
            ASSERT_TRUE(probe.Open(Path("alone.zip"), TZipArchive::TMode::Read, wrong));
            QByteArray data;
            if (!probe.ExtractToMemory(*probe.Find("a.txt"), data) && !probe.PasswordRefused())
                passing_ << wrong;
        }
        ASSERT_EQ(passing_.size(), 4);
    }

    TZipArchive::TPasswordCheck Check(const QString& archive, const QByteArray& password, QString& error)
    {
        TZipArchive zip;
        EXPECT_TRUE(zip.Open(archive, TZipArchive::TMode::Read, password));
        const TZipArchive::TPasswordCheck verdict = zip.CheckPassword(*zip.Find("a.txt"));
        error = zip.LastError();
        return verdict;
    }

    QList<QByteArray> passing_; // wrong passwords that a.txt's check byte lets pass
};

} // namespace

// With no other entry to ask, such a password is said to be wrong or the
// entry damaged, as either may be the truth.
TEST_F(PasswordVerdictTest, ALoneEntryThatFailsPastItsCheckByteNamesBothReasons)
{
    for (const QByteArray& wrong : passing_) {
        QString error;
        EXPECT_EQ(Check(Path("alone.zip"), wrong, error), TZipArchive::TPasswordCheck::WrongPasswordOrDamaged);
        EXPECT_TRUE(error.contains("повреждены или пароль к архиву неверен")) << error.toStdString();
    }
    QString error;
    EXPECT_EQ(Check(Path("alone.zip"), Password, error), TZipArchive::TPasswordCheck::Opens) << error.toStdString();
}

// Beside other entries the same passwords are told wrong, by extraction too:
// the entries added later refuse them (but for one wrong password in 256 each).
TEST_F(PasswordVerdictTest, TheOtherEntriesTellAWrongPasswordPastTheCheckByte)
{
    ASSERT_TRUE(QFile::copy(Path("alone.zip"), Path("several.zip")));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("several.zip"), TZipArchive::TMode::Change, Password));
        ASSERT_TRUE(zip.AddFromMemory("b.txt", Text + "b"));
        ASSERT_TRUE(zip.AddFromMemory("c.txt", Text + "c"));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    for (const QByteArray& wrong : passing_) {
        SCOPED_TRACE(wrong.toStdString());
        QString error;
        const TZipArchive::TPasswordCheck verdict = Check(Path("several.zip"), wrong, error);
        EXPECT_NE(verdict, TZipArchive::TPasswordCheck::Damaged) << error.toStdString();
        EXPECT_NE(verdict, TZipArchive::TPasswordCheck::Opens);
        EXPECT_TRUE(error.contains("пароль")) << error.toStdString();

        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("several.zip"), TZipArchive::TMode::Read, wrong));
        QByteArray data;
        EXPECT_FALSE(zip.ExtractToMemory(*zip.Find("a.txt"), data));
        EXPECT_TRUE(zip.LastError().contains("пароль")) << zip.LastError().toStdString();
    }
}
