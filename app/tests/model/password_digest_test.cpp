/*
 * Checks the password digest helpers. pbkdf2 is compared with known keys for given inputs. The
 * text hashPassword stores is split and measured, and a table of stored and typed pairs fixes what
 * matches accepts. The stored form is the marker followed by a count, a base64 salt and a base64
 * key separated by '$'. A stored value without the marker is compared as a clear password.
 */
#include "model/password_digest.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

// Inputs of one derivation and the expected key in lowercase hex; length is the key size in bytes,
// so the hex text has twice as many characters.
struct Vector {
    const char *password;
    const char *salt;
    int iterations;
    int length;
    const char *hex;
};

// Published PBKDF2-HMAC-SHA-256 vectors (the RFC 6070 inputs with SHA-256).
const Vector vectors[] = {
    {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
    {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
    {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
};

TEST(PasswordDigest, PublishedVectors)
{
    for (const Vector &v : vectors) {
        QByteArray key = passwordDigest::pbkdf2(v.password, v.salt, v.iterations, v.length);
        // toHex writes lowercase as the table does; the password and count are printed to name a
        // failing row.
        EXPECT_EQ(key.toHex(), QByteArray(v.hex)) << v.password << " " << v.iterations;
    }
    // Explicit lengths keep the embedded NUL bytes, so the inputs are 9 and 5 bytes long instead
    // of ending at the NUL as C strings would.
    QByteArray withNul = passwordDigest::pbkdf2(QByteArrayView("pass\0word", 9),
                                                QByteArrayView("sa\0lt", 5), 4096, 16);
    EXPECT_EQ(withNul.toHex(), QByteArray("89b69d0516f829893c696226650a8687"));
}

TEST(PasswordDigest, StoredFormHoldsCountSaltAndKey)
{
    QByteArray stored = passwordDigest::hashPassword(QStringLiteral("密碼abc"));
    ASSERT_TRUE(passwordDigest::isHashed(stored));
    // Removing the marker leaves "count$salt$key", which must split into exactly three parts.
    QList<QByteArray> parts = stored.mid(qstrlen(passwordDigest::marker)).split('$');
    ASSERT_EQ(parts.size(), 3);
    // A fresh hash must use at least 100000 iterations.
    EXPECT_GE(parts[0].toInt(), 100000);
    EXPECT_EQ(QByteArray::fromBase64(parts[1]).size(), passwordDigest::saltSize);
    EXPECT_EQ(QByteArray::fromBase64(parts[2]).size(), passwordDigest::keySize);
    // a fresh salt every time
    EXPECT_NE(stored, passwordDigest::hashPassword(QStringLiteral("密碼abc")));
    EXPECT_TRUE(passwordDigest::matches(stored, QStringLiteral("密碼abc")));
}

struct MatchCase {
    const char *name;
    QByteArray stored;
    QString typed;
    bool matches;
};

TEST(PasswordDigest, Matching)
{
    // A fixed salt and only 1000 iterations make this digest repeatable and quick to compute.
    const QByteArray salt("0123456789abcdef");
    const QByteArray digest = passwordDigest::hashPassword(QStringLiteral("Secret"), salt, 1000);
    // A clear password stored as bytes in another code page must still match the same characters
    // typed as Unicode text.
    const QByteArray big5Clear = QByteArray("\xb1\x4b\xbd\x58", 4); // 密碼 in the stored code page
    QByteArray tooMany = digest;
    // Raises the count to 10000001, which the cases expect matches to refuse even with the right
    // password.
    tooMany.replace("$1000$", "$10000001$");
    QByteArray badBase64 = digest;
    // Putting '*' at the third-last position makes the key text invalid base64.
    badBase64.replace(badBase64.size() - 3, 1, "*");
    // Clear passwords must match exactly, spaces and letter case included. A marked value with a
    // part missing, a zero count, a count past the bound or undecodable base64 never matches, even
    // when the password is right.
    const MatchCase cases[] = {
        {"digest, right", digest, "Secret", true},
        {"digest, other case", digest, "secret", false},
        {"digest, trailing space", digest, "Secret ", false},
        {"digest, empty", digest, "", false},
        {"clear, right", "Secret", "Secret", true},
        {"clear, leading space", "Secret", " Secret", false},
        {"clear, trailing space", "Secret", "Secret ", false},
        {"clear in the stored code page", big5Clear, QStringLiteral("密碼"), true},
        {"count above the bound", tooMany, "Secret", false},
        {"damaged key text", badBase64, "Secret", false},
        {"marker alone", passwordDigest::marker, "", false},
        {"missing part", QByteArray(passwordDigest::marker) + "1000$abc", "Secret", false},
        {"zero count", QByteArray(passwordDigest::marker) + "0$MDEy$MDEy", "Secret", false},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(passwordDigest::matches(c.stored, c.typed), c.matches) << c.name;
}

} // namespace
