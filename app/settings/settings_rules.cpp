/*
 * Holds the settings window's rules apart from its widgets: permission ticks become an int bit
 * mask and back, footer heights are checked against the page height, passwords become digests,
 * footer text converts between edit and stored line breaks, and the footer is drawn on a page.
 */
#include "settings/settings_rules.h"

#include "kit/page_document.h"
#include "kit/stored_text.h"
#include "model/password_digest.h"

#include <QPen>

#include <cmath>

int permissionBits(const QList<bool> &ticked)
{
    int bits = 0;
    // Only the first 31 items count, as 1 << 31 would leave int's range; ticks {true, false, true}
    // give 1 | 4 = 5.
    for (int i = 0; i < ticked.size() && i < 31; ++i) {
        if (ticked[i])
            bits |= 1 << i;
    }
    return bits;
}

bool permissionTicked(int bits, int item)
{
    // Items outside 0 to 30 read as unticked; bits 5 ticks items 0 and 2.
    return item >= 0 && item < 31 && (bits & (1 << item)) != 0;
}

int footerHeightLimit()
{
    // Orders and notices print on the preview's page as it starts: A4 portrait.
    const kit::PageDocument page;
    return page.pageHeight();
}

std::optional<qint32> footerHeightValue(const QString &text)
{
    bool ok = false;
    // " 120 " gives 120; "12.5", "abc" and "" fail toInt and give no value, as do negatives.
    qint32 value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 0 || value > footerHeightLimit())
        return std::nullopt;
    return value;
}

QString footerHeightError(const QString &text)
{
    return QStringLiteral("'%1' 不是有效的整數.").arg(text);
}

QByteArray storedPasswordAfterEdit(const QByteArray &stored, bool edited, const QString &typed)
{
    if (!edited)
        return stored;
    QString text = typed.trimmed();
    if (text.isEmpty())
        return QByteArray();
    QByteArray digest = passwordDigest::hashPassword(text);
    // Without a random salt nothing new is stored; the old password stays.
    return digest.isEmpty() ? stored : digest;
}

QString footerForEdit(const QString &stored)
{
    QString text = stored;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QString footerForStore(const QString &edited)
{
    // Normalising first keeps existing CR LF from doubling: "a\r\nb\nc" becomes "a\r\nb\r\nc".
    QString text = footerForEdit(edited);
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

QString defaultFooterText()
{
    return QStringLiteral("香港九龍觀塘鴻圖道 52 號 8 樓 B 室\r\n"
                          "電話: 2345 6789    傳真: 2345 6790    電郵: order@wanlongfong.com.hk");
}

void drawFooterOn(kit::PageDocument &page, const QString &footerText, const QFont &font,
                  const QString &footerHeightText)
{
    page.setFont(font);
    // With no pixel size the page's own font height spaces the lines.
    const int h = std::abs(font.pixelSize() > 0 ? font.pixelSize() : page.fontPixelHeight());
    bool ok = false;
    double height = footerHeightText.trimmed().toDouble(&ok);
    // The range check keeps the conversion to int defined; "100.7" gives a band of 100.
    const int band = ok && std::isfinite(height) && std::fabs(height) < 1e9 ? int(std::trunc(height)) : 0;
    const int y0 = page.pageHeight() - band;
    const int width = page.pageWidth();
    page.setPen(QPen(Qt::black, 1));
    // The rule is drawn even when the footer text is empty; with a page 1000 high and band 100 it
    // lies at 890 and the first line at 900.
    page.line(50, y0 - 10, width - 50, y0 - 10);
    if (footerText.isEmpty())
        return;
    const QStringList lines = footerForEdit(footerText).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        page.centredTextOut(y0 + i * h, lines[i]);
}

QString companyDeleteQuestion(const QString &name)
{
    return QStringLiteral("刪除公司名稱'") + name + QStringLiteral("'嗎?");
}

QString unstorableNotice(const QString &field, const QString &text)
{
    kit::StoredBytes bytes = kit::encodeStored(text);
    if (bytes.ok())
        return QString();
    return QStringLiteral("%1 有不能儲存的字 '%2'.").arg(field, bytes.badChar);
}
