#include "kit/stored_text.h"

#include <cerrno>
#include <iconv.h>

namespace kit {
namespace {

// iconv descriptors are not shareable across threads: each thread keeps one per
// direction, since opening one costs more than converting a report cell.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (valid())
            iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }
    void reset()
    {
        if (valid())
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }

private:
    iconv_t cd_;
};

Iconv &encoder()
{
    thread_local Iconv cd(storedCodePage, "UTF-8");
    cd.reset();
    return cd;
}

Iconv &decoder()
{
    thread_local Iconv cd("UTF-8", storedCodePage);
    cd.reset();
    return cd;
}

// The code page keeps ASCII as it is.
bool isAscii(const char *bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

} // namespace

StoredBytes encodeStored(const QString &text)
{
    StoredBytes result;
    auto fail = [&](qsizetype pos) {
        result.bytes.clear();
        result.badPos = pos;
        qsizetype len = (text.at(pos).isHighSurrogate() && pos + 1 < text.size()) ? 2 : 1;
        result.badChar = text.mid(pos, len);
        return result;
    };
    // NUL ends a stored string, and a lone surrogate is no character at all.
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c.unicode() == 0)
            return fail(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return fail(i);
    }
    const QByteArray utf8 = text.toUtf8();
    if (isAscii(utf8.constData(), utf8.size())) {
        result.bytes = utf8;
        return result;
    }
    Iconv &cd = encoder();
    if (!cd.valid())
        return fail(0);
    QByteArray out;
    out.resize(utf8.size() * 2 + 16);
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = static_cast<size_t>(utf8.size());
    char *outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    // Converted in one pass: BIG5-HKSCS composes a few character pairs into one code.
    while (inLeft > 0) {
        if (iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG) {
            qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        qsizetype byteOffset = in - utf8.constData();
        return fail(QString::fromUtf8(utf8.constData(), byteOffset).size());
    }
    // Flush a pending composable character.
    for (;;) {
        if (iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != E2BIG)
            return fail(text.size() - 1);
        qsizetype used = outPtr - out.data();
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = static_cast<size_t>(out.size() - used);
    }
    out.resize(outPtr - out.data());
    result.bytes = out;
    return result;
}

qsizetype firstUnstorable(const QString &text)
{
    return encodeStored(text).badPos;
}

QString decodeStored(QByteArrayView bytes)
{
    if (isAscii(bytes.data(), bytes.size()))
        return QString::fromLatin1(bytes.data(), bytes.size());
    Iconv &cd = decoder();
    if (!cd.valid())
        return QString::fromLatin1(bytes.data(), bytes.size());
    QByteArray out;
    out.reserve(bytes.size() * 2);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char buffer[256];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or a truncated sequence at the end: mark it and skip one byte.
            out.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
            cd.reset();
        }
    }
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    return QString::fromUtf8(out);
}

QString decodeStored(const char *text)
{
    if (!text)
        return QString();
    return decodeStored(QByteArrayView(text, qstrlen(text)));
}

} // namespace kit
