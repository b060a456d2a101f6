#pragma once
// The system settings' rules, apart from their window: the footer height, the password
// field, the permission bits, the footer's drawing and the company name texts.

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QString>

#include <optional>

namespace kit {
class PageDocument;
}

// The items of the permission check list; item i stands for bit 1 << i.
inline const QStringList permissionItems = {
    QStringLiteral("供應商"), QStringLiteral("材料"), QStringLiteral("地盤"),
    QStringLiteral("訂貨品"), QStringLiteral("備貨單"), QStringLiteral("報表"),
};
inline constexpr int allPermissions = 63;

int permissionBits(const QList<bool> &ticked);
bool permissionTicked(int bits, int item);

// The tallest footer: the height of the page that orders and notices print on.
int footerHeightLimit();
// The footer height as typed: a whole number, blanks around it allowed, from 0 to the
// page's height (the footer's top is that far above the page's bottom edge).
std::optional<qint32> footerHeightValue(const QString &text);
// The refusal of a footer height that is not such a number.
QString footerHeightError(const QString &text);

// The stored password after the settings window: unchanged when the field was not edited;
// removed when the edited text is blank; otherwise the trimmed text in digest form.
QByteArray storedPasswordAfterEdit(const QByteArray &stored, bool edited, const QString &typed);
// What the password field shows for a password that is set (masked like any text).
inline const QString passwordPlaceholder = QStringLiteral("********");

// The footer as the field edits it (lines separated by "\n") and as it is stored (CR LF).
QString footerForEdit(const QString &stored);
QString footerForStore(const QString &edited);

// The default footer text: an address line and a line of telephone, fax and e-mail.
QString defaultFooterText();

// Draws the footer at the bottom of the current page: a rule 10 units above the footer
// band, then each line centred with its top at band top + i × line height; the band's top
// is the page height less the footer height (whole units, truncated; 0 when not a number).
void drawFooterOn(kit::PageDocument &page, const QString &footerText, const QFont &font,
                  const QString &footerHeightText);

// Company names.
inline const QString companyPrompt = QStringLiteral("請輸入公司名稱: ");
inline const QString companyInUseMessage = QStringLiteral("還有資料使用這公司名稱, 不能刪除.");
QString companyDeleteQuestion(const QString &name);

// Empty when the text can be stored, otherwise the notice naming the field and the character.
QString unstorableNotice(const QString &field, const QString &text);
