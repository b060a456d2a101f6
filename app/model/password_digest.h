#pragma once
// The stored form of the password: PBKDF2 with HMAC-SHA-256 over the password's UTF-8
// bytes, a random 16-byte salt per password, written as
//     $pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>
// A non-empty stored value without the marker is a password kept in clear by older data.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace passwordDigest {

inline constexpr const char *marker = "$pbkdf2-sha256$";
inline constexpr int iterations = 200000;
// A stored count above this is taken as damage, not as a password to try.
inline constexpr long maxIterations = 10000000;
inline constexpr int saltSize = 16;
inline constexpr int keySize = 32;

// PBKDF2-HMAC-SHA-256; empty when the derivation fails.
QByteArray pbkdf2(QByteArrayView password, QByteArrayView salt, int iterations, int keyLength);

// The stored form of a new password (fresh random salt); empty when no random salt could
// be had.
QByteArray hashPassword(const QString &password);
// The same with a given salt and count (for tests and stored-form checks).
QByteArray hashPassword(const QString &password, QByteArrayView salt, int iterations);

// Whether the stored value is in the digest form (has the marker).
bool isHashed(QByteArrayView stored);

// Whether the typed text is the stored password: a digest is derived again with its salt
// and count and compared in constant time; a value kept in clear is compared with the
// text in the stored code page. A damaged digest matches nothing.
bool matches(QByteArrayView stored, const QString &typed);

} // namespace passwordDigest
