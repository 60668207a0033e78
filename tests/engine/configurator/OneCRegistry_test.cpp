/*
 * Tests a registry kept as a text file in registry export form, and the entries that
 * PrepareOneCRegistry makes in it before 1C runs. The first group writes through one object and
 * reads through another on the same file, so what counts is what reached the disk. The second
 * group moves the program folder into the sandbox and looks at home/OneCRegistry.reg afterwards,
 * comparing what each variant adds and what it leaves alone.
 */
#include "RecordingJob.h"
#include "ScopedProgramFolder.h"

#include "TestSupport.h"
#include "core/engine/configurator/Configurator.h"
#include "platform/OneCRegistry.h"
#include "platform/ProgramFolder.h"

#include <QThread>
#include <optional>
#include <vector>

using namespace testsupport;

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

class OneCRegistryTest : public SandboxTest {
protected:
    // The folder "reg" is not created by the fixture, so the first write has to make it.
    QString File() const { return Path("reg/OneCRegistry.reg"); }
};

TEST_F(OneCRegistryTest, KeepsValuesAcrossInstancesInRegistryExportForm)
{
    // A separate object that is gone at once: the later writer must keep this key when it writes
    // to the same file.
    TOneCRegistry(File()).CreateKey(QStringLiteral("Software\\A"));
    TOneCRegistry writer(File());
    // The name holds quotes and ends in a backslash, the two characters that need escaping in the
    // file. An unescaped backslash at the end would hide the closing quote.
    writer.SetString(QStringLiteral("Software\\1C\\Titles"), QStringLiteral("/base/My \"Shop\"\\"), QStringLiteral("Склад"));
    writer.SetInteger(QStringLiteral("Software\\1C\\Shop\\Config\\TipOfTheDay"), QStringLiteral("ShowInStart"), 0);
    // Names are compared without regard to case, so this replaces the 0 by 42 and adds no second
    // value. The spelling of the first write stays: the file holds "ShowInStart" with
    // dword:0000002a, which is 42 in hexadecimal.
    writer.SetInteger(QStringLiteral("Software\\1C\\Shop\\Config\\TipOfTheDay"), QStringLiteral("showinstart"), 42);

    const TOneCRegistry reader(File());
    EXPECT_EQ(S(reader.StringValue(QStringLiteral("software\\1c\\titles"), QStringLiteral("/base/My \"Shop\"\\"))
                    .value_or(QString())),
              "Склад");
    EXPECT_EQ(reader.IntegerValue(QStringLiteral("Software\\1C\\Shop\\Config\\TipOfTheDay"), QStringLiteral("ShowInStart")),
              42u);
    // A value that is missing is told apart from an empty one by having no value at all.
    EXPECT_FALSE(reader.StringValue(QStringLiteral("Software\\1C\\Titles"), QStringLiteral("/other/")).has_value());
    // A key exists when a key below it does, as in the registry.
    EXPECT_TRUE(reader.KeyExists(QStringLiteral("Software\\1C\\Shop\\Config")));
    EXPECT_TRUE(reader.KeyExists(QStringLiteral("Software\\A")));
    EXPECT_FALSE(reader.KeyExists(QStringLiteral("Software\\1C\\Shop\\Config\\Windows")));

    const QByteArray text = ReadFile(File());
    EXPECT_TRUE(text.startsWith("REGEDIT4\r\n"));
    // In the file each quote and backslash gets a backslash in front, and the Cyrillic text is
    // stored as UTF-8.
    EXPECT_TRUE(text.contains("[HKEY_CURRENT_USER\\Software\\1C\\Titles]\r\n\"/base/My \\\"Shop\\\"\\\\\"=\"" +
                              QStringLiteral("Склад").toUtf8() + "\"\r\n"));
    EXPECT_TRUE(text.contains("\"ShowInStart\"=dword:0000002a\r\n"));
}

TEST_F(OneCRegistryTest, KeepsLinesItDoesNotKnowAndSurvivesGarbage)
{
    // Has a damaged first line, a value of another type, a value without its closing quote and a
    // section without its bracket. Reading must get past all of them.
    WriteFile(File(), QByteArray("\xFF\xFE garbage \"=\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"Bin\"=hex:01,02\r\n"
                                 "\"Broken=\r\n[unterminated\r\n"));
    TOneCRegistry registry(File());
    // A hex value is not a string, so it reads as absent, yet its line must survive the next
    // write.
    EXPECT_FALSE(registry.StringValue(QStringLiteral("Software\\X"), QStringLiteral("Bin")).has_value());
    registry.SetString(QStringLiteral("Software\\X"), QStringLiteral("Name"), QStringLiteral("v"));
    const QByteArray text = ReadFile(File());
    EXPECT_TRUE(text.contains("\"Bin\"=hex:01,02\r\n"));
    EXPECT_TRUE(text.contains("\"Name\"=\"v\""));
    EXPECT_EQ(S(registry.StringValue(QStringLiteral("Software\\X"), QStringLiteral("Name")).value_or(QString())), "v");
}

TEST_F(OneCRegistryTest, WriteThatFailsThrowsAndLeavesTheFileAsItWas)
{
    // A file named "reg" stands where the folder is needed, so the folder cannot be made. Creating
    // the object does not throw; the write does.
    WriteFile(Path("reg"), "a file where the folder should be");
    TOneCRegistry registry(File());
    EXPECT_THROW(registry.SetString(QStringLiteral("Software\\X"), QStringLiteral("a"), QStringLiteral("b")), TRegistryError);
    EXPECT_EQ(ReadFile(Path("reg")).toStdString(), "a file where the folder should be");
}

TEST_F(OneCRegistryTest, ThreadsWritingAtOnceLoseNoValue)
{
    constexpr int Threads = 8;
    constexpr int Values = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back(QThread::create([this, t] {
            // Each thread has its own object on the same file, 8 * 25 = 200 values in all. A write
            // based on an earlier reading of the file would wipe out values that others added
            // since, and the loop at the end would miss them.
            TOneCRegistry registry(File());
            for (int v = 0; v < Values; ++v)
                registry.SetInteger(QStringLiteral("Software\\T"), QStringLiteral("v%1_%2").arg(t).arg(v), quint32(v));
        }));
        threads.back()->start();
    }
    // All threads must be done before the file is read for the comparison.
    for (auto& thread : threads)
        thread->wait();
    const TOneCRegistry registry(File());
    for (int t = 0; t < Threads; ++t)
        for (int v = 0; v < Values; ++v)
            EXPECT_EQ(registry.IntegerValue(QStringLiteral("Software\\T"), QStringLiteral("v%1_%2").arg(t).arg(v)),
                      quint32(v));
}

class PrepareOneCRegistryTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // Sets the folder in which PrepareOneCRegistry keeps its file. It needs the sandbox path
        // and so follows the base SetUp.
        programFolder_.emplace(Path("home"));
    }
    // A new object for each call, so that a check sees what PrepareOneCRegistry left in the file
    // and not the state of an older object.
    TOneCRegistry Registry() const { return TOneCRegistry(Path("home/OneCRegistry.reg")); }
    std::optional<QString> Value(const QString& key, const QString& name) const
    {
        // The root already ends so that a key can be appended to it directly.
        return Registry().StringValue(OneCRegistryRoot + key, name);
    }

    const QString newInfobase_ = QStringLiteral("Создаем новую ИБ, т.к. по данному пути нет зарегестрированных ИБ");
    TRecordingJob job_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

TEST_F(PrepareOneCRegistryTest, RegistersANewFolderAndSwitchesOffTheTip)
{
    // The path is given without a slash at its end, but it is registered with one. The title is
    // made from the path with "_" for each "/": "/base/Shop" becomes "_base_Shop", and that title
    // names the infobase's own key below.
    PrepareOneCRegistry(job_, QStringLiteral("/base/Shop"), TConfiguratorVariant::Receive);
    EXPECT_EQ(S(job_.Texts().join(u'\n')), S(newInfobase_));
    EXPECT_EQ(S(Value(QStringLiteral("Titles"), QStringLiteral("/base/Shop/")).value_or(QString())), "_base_Shop");
    // The global switch is the string "0", while the one of the infobase is the number 0; each has
    // to be read with the matching method.
    EXPECT_EQ(S(Value(QStringLiteral("Options\\TIPOTHDAYGLB"), QStringLiteral("TipOfTheDayGlobal")).value_or(QString())),
              "0");
    EXPECT_EQ(Registry().IntegerValue(OneCRegistryRoot + QStringLiteral("_base_Shop\\Config\\TipOfTheDay"),
                                      QStringLiteral("ShowInStart")),
              0u);
}

TEST_F(PrepareOneCRegistryTest, KeepsTheTitleAlreadyRegistered)
{
    // An existing title wins over one made from the path: the tip is switched off under "Магазин",
    // and neither a message nor a second key appears.
    Registry().SetString(OneCRegistryRoot + QStringLiteral("Titles"), QStringLiteral("/base/Shop/"), QStringLiteral("Магазин"));
    PrepareOneCRegistry(job_, QStringLiteral("/base/Shop"), TConfiguratorVariant::Send);
    EXPECT_TRUE(job_.Lines().isEmpty());
    EXPECT_TRUE(Registry().IntegerValue(OneCRegistryRoot + QStringLiteral("Магазин\\Config\\TipOfTheDay"),
                                        QStringLiteral("ShowInStart")).has_value());
    EXPECT_FALSE(Registry().KeyExists(OneCRegistryRoot + QStringLiteral("_base_Shop")));
}

TEST_F(PrepareOneCRegistryTest, ArchiveOnlyRegistersTheFolder)
{
    // Unlike the two tests above, this variant leaves the tip settings alone, so neither Options
    // nor the infobase's key comes into being.
    PrepareOneCRegistry(job_, QStringLiteral("/base/Shop"), TConfiguratorVariant::Archive);
    EXPECT_TRUE(Value(QStringLiteral("Titles"), QStringLiteral("/base/Shop/")).has_value());
    EXPECT_FALSE(Registry().KeyExists(OneCRegistryRoot + QStringLiteral("Options")));
    EXPECT_FALSE(Registry().KeyExists(OneCRegistryRoot + QStringLiteral("_base_Shop")));
}

TEST_F(PrepareOneCRegistryTest, MinimisesOnlyWhereTheWindowKeyExists)
{
    const QString windows = QStringLiteral("_base_Shop\\Config\\Windows");
    const QString placement = QStringLiteral("2,2,-32000,-32002,-1,-1,22,29,790,535");
    struct TCase {
        bool minimize;
        bool keyExists;
        bool written;
    };
    // Shows that the placement is written when the setting is on and the key is already there, and
    // not when either is missing.
    for (const TCase c : {TCase{true, false, false}, TCase{true, true, true}, TCase{false, true, false}}) {
        // Each case starts without a file, or the key created for one would still be there for the
        // next.
        QFile::remove(Path("home/OneCRegistry.reg"));
        if (c.keyExists)
            Registry().CreateKey(OneCRegistryRoot + windows);
        job_.settings.SetMinimizeConf(c.minimize);
        PrepareOneCRegistry(job_, QStringLiteral("/base/Shop"), TConfiguratorVariant::Archive);
        // Preparing must not create the window key itself.
        EXPECT_EQ(Registry().KeyExists(OneCRegistryRoot + windows), c.keyExists);
        // An absent value is read as an empty string, which differs from the placement and so
        // counts as not written.
        EXPECT_EQ(Value(windows, QStringLiteral("Конфигуратор")).value_or(QString()) == placement, c.written)
            << c.minimize << c.keyExists;
    }
}

} // namespace
