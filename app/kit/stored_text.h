#pragma once
// Text as the database, archives and exported files keep it: bytes in the
// Traditional Chinese code page (BIG5-HKSCS), converted at one seam.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kit {

// The stored code page's name as iconv knows it.
inline constexpr const char *storedCodePage = "BIG5-HKSCS";

struct StoredBytes {
    QByteArray bytes;      // the whole text in the stored code page (empty when not ok)
    qsizetype badPos = -1; // index in the QString of the first character that cannot be stored
    QString badChar;       // that character (one or two UTF-16 units)
    bool ok() const { return badPos < 0; }
};

// Encodes a text; a character the code page cannot hold is reported, never dropped.
StoredBytes encodeStored(const QString &text);

// Index of the first character that cannot be stored, or -1 when all can.
qsizetype firstUnstorable(const QString &text);
inline bool canStore(const QString &text) { return firstUnstorable(text) < 0; }

// Decodes stored bytes; a damaged byte sequence becomes U+FFFD and decoding carries on.
QString decodeStored(QByteArrayView bytes);
inline QString decodeStored(const QByteArray &bytes) { return decodeStored(QByteArrayView(bytes)); }
// Decodes a NUL-terminated stored string (null pointer gives an empty text).
QString decodeStored(const char *text);

} // namespace kit
