/*
 * Derives, stores and checks password digests with OpenSSL. hashPassword builds the marker form
 * from a fresh or given salt. matches takes either a clear value, compared as encoded bytes, or a
 * digest, which parse splits into count, salt and key before the key is derived again at the
 * stored length. Every comparison goes through CRYPTO_memcmp, so its time does not depend on where
 * the bytes first differ.
 */
#include "model/password_digest.h"

#include "kit/stored_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QList>

namespace passwordDigest {
namespace {

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

bool equalBytes(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

bool decodeBase64(QByteArrayView text, QByteArray &out)
{
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    out = *result;
    return true;
}

// Expects the caller to have checked the marker already; the rest must be exactly count$salt$key.
// The count takes one to nine digits with no plus sign, so toLong cannot overflow, and a minus
// sign fails the range test.
bool parse(QByteArrayView stored, Parsed &p)
{
    QByteArrayView rest = stored.sliced(qstrlen(marker));
    QList<QByteArray> parts = rest.toByteArray().split('$');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 9)
        return false;
    bool ok = false;
    long count = parts[0].toLong(&ok);
    if (!ok || count < 1 || count > maxIterations || parts[0].startsWith('+'))
        return false;
    p.iterations = int(count);
    return decodeBase64(parts[1], p.salt) && decodeBase64(parts[2], p.key) && !p.salt.isEmpty()
        && !p.key.isEmpty() && p.key.size() <= 64;
}

} // namespace

QByteArray pbkdf2(QByteArrayView password, QByteArrayView salt, int iterations, int keyLength)
{
    QByteArray key(keyLength, '\0');
    static const char none = 0;
    // An empty view may carry a null pointer; the one-byte static gives OpenSSL a real pointer
    // with length zero.
    const char *pw = password.isEmpty() ? &none : password.data();
    const unsigned char *s = reinterpret_cast<const unsigned char *>(salt.isEmpty() ? &none : salt.data());
    if (PKCS5_PBKDF2_HMAC(pw, int(password.size()), s, int(salt.size()), iterations, EVP_sha256(),
                          keyLength, reinterpret_cast<unsigned char *>(key.data())) != 1)
        return {};
    return key;
}

QByteArray hashPassword(const QString &password, QByteArrayView salt, int count)
{
    QByteArray key = pbkdf2(password.toUtf8(), salt, count, keySize);
    if (key.isEmpty())
        return {};
    return QByteArray(marker) + QByteArray::number(count) + '$' + salt.toByteArray().toBase64()
        + '$' + key.toBase64();
}

QByteArray hashPassword(const QString &password)
{
    QByteArray salt(saltSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), saltSize) != 1)
        return {};
    return hashPassword(password, salt, iterations);
}

bool isHashed(QByteArrayView stored)
{
    return stored.startsWith(QByteArrayView(marker));
}

bool matches(QByteArrayView stored, const QString &typed)
{
    if (!isHashed(stored)) {
        kit::StoredBytes bytes = kit::encodeStored(typed);
        return bytes.ok() && equalBytes(bytes.bytes, stored);
    }
    Parsed p;
    if (!parse(stored, p))
        return false;
    // Deriving at the stored key's length lets a key of any length from 1 to 64 bytes be checked,
    // not only keySize.
    QByteArray key = pbkdf2(typed.toUtf8(), p.salt, p.iterations, int(p.key.size()));
    return !key.isEmpty() && equalBytes(key, p.key);
}

} // namespace passwordDigest
