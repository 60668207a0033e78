/*
 * Checks the stored form of a password: four parts joined by '$', namely scheme name, iteration
 * count, salt and hash, the last two in base64. HashPassword makes the text, IsPasswordHash judges
 * its form and VerifyPassword compares typed text with it. The tests cover matching, refusal of
 * damaged forms and agreement with another implementation of the algorithm.
 */
#include "core/storage/PasswordHash.h"

#include "TestSupport.h"

#include <QProcess>
#include <QStringList>

TEST(PasswordHash, VerifiesOnlyTheSamePassword)
{
    const QString stored = HashPassword("Пароль 1");
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_FALSE(stored.contains("Пароль"));
    EXPECT_TRUE(VerifyPassword("Пароль 1", stored));
    // Other letter case, a trailing space, nothing at all and a mere prefix: the text is compared
    // exactly, without trimming.
    for (const char* wrong : {"пароль 1", "Пароль 1 ", "", "Пароль"})
        EXPECT_FALSE(VerifyPassword(QString::fromUtf8(wrong), stored)) << wrong;
    EXPECT_NE(HashPassword("Пароль 1"), stored) << "every hash gets its own salt";
}

// Anything not in the exact hash form is an old plain password, and never a
// hash that some typed text could match.
TEST(PasswordHash, RejectsMalformedForms)
{
    const QStringList parts = HashPassword("x").split('$');
    const QString salt = parts[2], hash = parts[3];
    // After the empty and the plain text, each entry spoils one thing in a good form: a part
    // missing, empty, cut short or added, the scheme name, the count's range, or the base64
    // alphabet.
    const QString malformed[] = {
        "",
        "secret",
        "pbkdf2-sha256$100000$" + salt,
        "pbkdf2-sha1$100000$" + salt + "$" + hash,
        "PBKDF2-SHA256$100000$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$-5$" + salt + "$" + hash,
        "pbkdf2-sha256$999999999$" + salt + "$" + hash,
        "pbkdf2-sha256$abc$" + salt + "$" + hash,
        "pbkdf2-sha256$100000$$" + hash,
        "pbkdf2-sha256$100000$" + salt + "$" + hash.left(20),
        "pbkdf2-sha256$100000$" + salt + "$!!" + hash.mid(2),
        "pbkdf2-sha256$100000$" + salt + "$" + hash + "$",
    };
    for (const QString& form : malformed) {
        EXPECT_FALSE(IsPasswordHash(form)) << form.toStdString();
        EXPECT_FALSE(VerifyPassword("x", form)) << form.toStdString();
        // Typing the stored text itself must not match either, so a malformed form is not compared
        // as plain text here.
        EXPECT_FALSE(VerifyPassword(form, form)) << form.toStdString();
    }
}

// The stored form is plain PBKDF2-HMAC-SHA256, so any standard implementation
// can check it; Python's hashlib is one.
TEST(PasswordHash, MatchesAnIndependentPbkdf2)
{
    REQUIRE_TOOL("/usr/bin/python3");
    const QString stored = HashPassword("Пароль");
    const QStringList parts = stored.split('$');
    ASSERT_EQ(parts.size(), 4);
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import base64,hashlib,sys\n"
                  "salt=base64.b64decode(sys.argv[2])\n"
                  "key=hashlib.pbkdf2_hmac('sha256',sys.argv[1].encode('utf-8'),salt,int(sys.argv[3]))\n"
                  "print(base64.b64encode(key).decode())",
                  "Пароль", parts[2], parts[1]});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromLatin1(python.readAllStandardOutput()).trimmed(), parts[3]);
}
