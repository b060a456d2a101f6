/*
 * Tests the settings rules and the company settings dialog. The plain functions come first:
 * packing permission ticks into bits, parsing the footer height against the page height limit,
 * deciding what the password field stores, and converting footer line ends. drawFooterOn is then
 * checked against the ops a kit::PageDocument records: one rule line, then one centred text op per
 * footer line. The TCompanyForm tests use the AppDataTest fixture's db, load and store
 * SetupValues, and answer modal boxes through kit::ModalQueue in the order the handlers were
 * pushed.
 */
#include "settings/company_form.h"
#include "settings/settings_rules.h"

#include "../kit/focus_walk.h"
#include "../model/data_fixture.h"
#include "kit/fonts.h"
#include "kit/log_font.h"
#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/widgets.h"
#include "model/app_data.h"
#include "model/password_digest.h"
#include "print/print_preview_form.h"
#include "kit/preview_widget.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

TEST(SettingsRules, PermissionBitsAndFooterHeight)
{
    // Tick i maps to bit 1<<i, so all six ticked give 63; clearing index 2 removes 4, giving 63 -
    // 4 = 59; an empty list gives 0.
    EXPECT_EQ(permissionBits({true, true, true, true, true, true}), 63);
    EXPECT_EQ(permissionBits({true, true, false, true, true, true}), 59);
    EXPECT_EQ(permissionBits({}), 0);
    // In 63 every index reads as ticked, while 4 has only bit 2 set, so only index 2 reads as
    // ticked.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(permissionTicked(63, i));
        EXPECT_EQ(permissionTicked(4, i), i == 2);
    }
    // Each case pairs raw field text with the parsed height, or nullopt where it must be refused:
    // surrounding spaces are trimmed, but empty text, fractions, exponents, numbers beyond 32 bits
    // and anything outside 0..footerHeightLimit() are refused, so 1123 passes and 1124 fails.
    struct Height {
        const char *text;
        std::optional<qint32> value;
    } heights[] = {{"100", 100}, {" 120 ", 120}, {"0", 0},   {"abc", std::nullopt},
                   {"", std::nullopt}, {"12.5", std::nullopt}, {"1e3", std::nullopt},
                   {"99999999999", std::nullopt},
                   // Below 0 the footer lies under the page; above the page's height over it.
                   {"-1", std::nullopt}, {"-5", std::nullopt}, {"1123", 1123},
                   {"1124", std::nullopt}, {"-2147483648", std::nullopt}};
    // The limit is pinned first because the boundary cases 1123 and 1124 above depend on it.
    EXPECT_EQ(footerHeightLimit(), 1123) << "A4 portrait in 1/96 inch";
    // The case text is streamed on failure so the failing entry is named.
    for (const Height &h : heights)
        EXPECT_EQ(footerHeightValue(QString::fromUtf8(h.text)), h.value) << h.text;
}

TEST(SettingsRules, PasswordFieldAndFooterLines)
{
    // With the edited flag false, the field's text is ignored and the old stored value comes back
    // unchanged. An edited field that is empty or only spaces clears the password. Any other text
    // is trimmed before hashing, so the digest matches the text without its spaces.
    const QByteArray old = "$pbkdf2-sha256$1000$old$old";
    EXPECT_EQ(storedPasswordAfterEdit(old, false, QStringLiteral("anything")), old);
    EXPECT_EQ(storedPasswordAfterEdit(old, true, QStringLiteral("   ")), QByteArray());
    EXPECT_EQ(storedPasswordAfterEdit(old, true, QString()), QByteArray());
    QByteArray fresh = storedPasswordAfterEdit(old, true, QStringLiteral(" 新密碼 "));
    EXPECT_TRUE(passwordDigest::isHashed(fresh));
    EXPECT_TRUE(passwordDigest::matches(fresh, QStringLiteral("新密碼")));

    // Stored footers use CR LF: a bare LF becomes CR LF, empty lines are kept, and an existing CR
    // LF is not doubled. footerForEdit turns CR LF back into LF for the text editor.
    EXPECT_EQ(footerForStore(QStringLiteral("a\nb\n\nc")), QStringLiteral("a\r\nb\r\n\r\nc"));
    EXPECT_EQ(footerForStore(QStringLiteral("a\r\nb")), QStringLiteral("a\r\nb"));
    EXPECT_EQ(footerForEdit(QStringLiteral("a\r\nb")), QStringLiteral("a\nb"));
    // The default footer holds exactly one CR LF, so it has two lines.
    EXPECT_EQ(defaultFooterText().count(QStringLiteral("\r\n")), 1);
    EXPECT_EQ(companyDeleteQuestion(QStringLiteral("甲")), QStringLiteral("刪除公司名稱'甲'嗎?"));
    // An empty notice means the text can be stored: the plain Chinese text gives none, while the
    // emoji must produce one.
    EXPECT_TRUE(unstorableNotice(QStringLiteral("尾部"), QStringLiteral("香港")).isEmpty());
    EXPECT_FALSE(unstorableNotice(QStringLiteral("尾部"), QStringLiteral("😀")).isEmpty());
}

// The expected positions are measured upward from the page bottom, so each expected y is the page
// height minus them.
struct FooterCase {
    const char *name;
    QString footer;
    QString height;
    int ruleY;             // from the page bottom
    std::vector<int> tops; // from the page bottom
};

TEST(DrawFooter, RuleAndCentredLines)
{
    // In each case the rule sits 10 above the footer height, the first line's top is at the
    // height, and each later line is 16 lower with this 16-pixel font: 100, 84, 68. A stored CR LF
    // splits like LF, and an empty middle line still takes its slot. An empty footer draws only
    // the rule, and "80.9" is cut to 80, which puts the rule at 90.
    const FooterCase cases[] = {
        {"three lines", QStringLiteral("第一行\n二\n第三行文字"), "100", 110, {100, 84, 68}},
        {"stored line ends", QStringLiteral("甲\r\n乙"), "100", 110, {100, 84}},
        {"empty", QString(), "100", 110, {}},
        {"empty line kept", QStringLiteral("甲\n\n丙"), "50", 60, {50, 34, 18}},
        {"height truncated", QStringLiteral("甲"), "80.9", 90, {80}},
    };
    for (const FooterCase &c : cases) {
        SCOPED_TRACE(c.name);
        kit::PageDocument page;
        drawFooterOn(page, c.footer, kit::mingFont(16), c.height);
        // Only page 1 is inspected. It must hold the rule op followed by one text op per line,
        // hence 1 + tops.size().
        const auto &ops = page.pageOps(1);
        ASSERT_EQ(ops.size(), 1 + c.tops.size());
        const int H = page.pageHeight(), W = page.pageWidth();
        EXPECT_EQ(ops[0].kind, kit::PageOp::Line);
        // The rule is black and spans the page width less 50 on each side.
        EXPECT_EQ(ops[0].line, QLineF(50, H - c.ruleY, W - 50, H - c.ruleY));
        EXPECT_EQ(ops[0].pen.color(), QColor(Qt::black));
        for (size_t i = 0; i < c.tops.size(); ++i) {
            const kit::PageOp &op = ops[i + 1];
            EXPECT_EQ(op.kind, kit::PageOp::Text);
            EXPECT_DOUBLE_EQ(op.pos.y(), H - c.tops[i]);
            // Each line is centred on its own width: x is half of the width the text leaves free.
            EXPECT_DOUBLE_EQ(op.pos.x(), (W - page.textWidth(op.text)) / 2);
        }
    }
}

TEST(DrawFooter, ALineWiderThanThePageIsCutAtItsMargins)
{
    // Two hundred copies of one character, wider than the printable area, as the assertions below
    // require.
    const QString wide = QString(200, QChar(0x8857));
    kit::PageDocument page;
    drawFooterOn(page, QStringLiteral("甲\n") + wide, kit::mingFont(16), QStringLiteral("100"));
    const auto &ops = page.pageOps(1);
    // The short first line is drawn whole; the wide one becomes a single text op cut to fit.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].text, QStringLiteral("甲"));
    const kit::PageOp &cut = ops[2];
    EXPECT_LT(cut.text.size(), wide.size());
    // Only the cut text's last character may differ from the line. The cut text must lie entirely
    // between printableLeft and printableRight.
    EXPECT_TRUE(wide.startsWith(cut.text.chopped(1)));
    EXPECT_GE(cut.pos.x(), page.printableLeft());
    EXPECT_LE(cut.pos.x() + page.textWidth(cut.text), page.printableRight());
}

using CompanyFormTest = AppDataTest;

TEST_F(CompanyFormTest, DefaultsAsTheFirstUpgradeStoresThem)
{
    // The form starts with its default values, so storing into a SetupValues with zero height and
    // zero permission yields height 100, all six ticks (63), no password, and the default footer
    // font bytes and text. The company list of an empty database is empty, and the four actions
    // carry F4, Esc, F11 and F1.
    TCompanyForm form(nullptr, db);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("系統設定"));
    EXPECT_EQ(form.size(), QSize(800, 459));
    SetupValues v;
    v.footerHeight = 0;
    v.permission = 0;
    form.storeSetup(v);
    EXPECT_EQ(v.footerHeight, 100);
    EXPECT_EQ(v.permission, 63);
    EXPECT_TRUE(v.password.isEmpty());
    EXPECT_EQ(v.footerFont, kit::defaultFooterLogFont().toBytes());
    EXPECT_EQ(v.footer, defaultFooterText());
    EXPECT_EQ(form.company->count(), 0);
    EXPECT_EQ(form.saveAction->shortcut(), QKeySequence(Qt::Key_F4));
    EXPECT_EQ(form.exitAction->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(form.printAction->shortcut(), QKeySequence(Qt::Key_F11));
    EXPECT_EQ(form.helpAction->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(CompanyFormTest, LoadStoreKeepsOrClearsThePassword)
{
    // The stored record has index 2 unticked (59) and a hashed password. Loading shows LF line
    // ends, the height as text and the ticks, and the password field holds the placeholder rather
    // than the digest.
    SetupValues stored;
    stored.footer = QStringLiteral("甲\r\n乙");
    stored.footerFont = kit::defaultFooterLogFont().toBytes();
    stored.footerHeight = 120;
    stored.permission = 59;
    stored.password = passwordDigest::hashPassword(QStringLiteral("pw"), "0123456789abcdef", 1000);

    TCompanyForm form(nullptr, db);
    form.loadSetup(stored);
    EXPECT_EQ(form.footer->toPlainText(), QStringLiteral("甲\n乙"));
    EXPECT_EQ(form.footerHeight->text(), QStringLiteral("120"));
    EXPECT_EQ(form.permission->item(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(form.permission->item(3)->checkState(), Qt::Checked);
    EXPECT_EQ(form.password->text(), passwordPlaceholder);
    // Storing without an edit must give back exactly the stored record, digest included, so the
    // placeholder text is not taken as a new password.
    SetupValues untouched = stored;
    form.storeSetup(untouched);
    EXPECT_EQ(untouched, stored);

    // QLineEdit::clear does not emit textEdited, so the test emits it as typing would; only then
    // does storeSetup treat the field as edited and clear the password.
    form.password->clear();
    emit form.password->textEdited(QString());
    SetupValues cleared = stored;
    form.storeSetup(cleared);
    EXPECT_TRUE(cleared.password.isEmpty());

    SetupValues none = stored;
    none.password.clear();
    // With no stored password, the field loads empty rather than with the placeholder.
    TCompanyForm again(nullptr, db);
    again.loadSetup(none);
    EXPECT_TRUE(again.password->text().isEmpty());
}

TEST_F(CompanyFormTest, ChosenFontComesBackFromItsSixtyBytes)
{
    // The font dialog handler answers with a bold, italic, 22-pixel font. The stored footerFont
    // must be exactly 60 bytes and load back as a log font with height -22, weight 700, italic 1,
    // the Big5 charset and the expected face name; the footer editor then shows 22 pixels.
    QFont chosen(kit::mingSubstitute);
    chosen.setPixelSize(22);
    chosen.setWeight(QFont::Bold);
    chosen.setItalic(true);
    kit::ScopedFontDialogHandler dialog([&](const QFont &) { return std::optional<QFont>(chosen); });
    TCompanyForm form(nullptr, db);
    form.footerFontButtonClick();
    SetupValues v;
    form.storeSetup(v);
    ASSERT_EQ(v.footerFont.size(), 60);
    TCompanyForm reopened(nullptr, db);
    reopened.loadSetup(v);
    const kit::LogFont &f = reopened.footerLogFont();
    EXPECT_EQ(f.faceName, QStringLiteral("細明體"));
    EXPECT_EQ(f.height, -22);
    EXPECT_EQ(f.weight, 700);
    EXPECT_EQ(f.italic, 1);
    EXPECT_EQ(f.charSet, kit::chineseBig5Charset);
    EXPECT_EQ(reopened.footer->font().pixelSize(), 22);
}

TEST_F(CompanyFormTest, FooterHeightThatIsNoNumberKeepsTheWindowOpen)
{
    // Handlers run in push order. The first runs inside the form's own ShowModal: it types a
    // non-number and saves. The second answers the box that the save raises. The form must still
    // be visible after the refusal, so the first handler rejects it itself, and the typed text
    // stays in the field.
    TCompanyForm form(nullptr, db);
    kit::ModalQueue modal;
    QString message;
    bool stillOpen = false;
    modal.push([&](QDialog &d) {
        auto &f = static_cast<TCompanyForm &>(d);
        f.footerHeight->setText(QStringLiteral("abc"));
        f.saveAction->trigger();
        stillOpen = f.isVisible();
        f.reject();
    });
    modal.push([&](QDialog &d) {
        message = boxMessage(d);
        d.accept();
    });
    EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(message, QStringLiteral("'abc' 不是有效的整數."));
    EXPECT_EQ(form.footerHeight->text(), QStringLiteral("abc"));
}

TEST_F(CompanyFormTest, FooterHeightOffThePageIsRefusedAndTheStoredOneStays)
{
    // Numbers off the page, below 0 or above the limit, get the same message as text that is not a
    // number. storeSetup then leaves the height it was given untouched, so the 100 passed in
    // stays.
    for (const char *text : {"-10", "2000"}) {
        SCOPED_TRACE(text);
        TCompanyForm form(nullptr, db);
        kit::ModalQueue modal;
        QStringList messages;
        modal.push([&](QDialog &d) {
            auto &f = static_cast<TCompanyForm &>(d);
            f.footerHeight->setText(QString::fromUtf8(text));
            f.saveAction->trigger();
            // Rejected only while still visible, so the modal loop ends whichever way the save
            // went.
            if (f.isVisible())
                f.reject();
        });
        modal.push([&](QDialog &d) {
            messages << boxMessage(d);
            d.accept();
        });
        EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
        // Exactly one box, so a refused height raises one message and nothing more.
        EXPECT_EQ(messages, QStringList{QStringLiteral("'%1' 不是有效的整數.").arg(text)});
        SetupValues v;
        v.footerHeight = 100;
        form.storeSetup(v);
        EXPECT_EQ(v.footerHeight, 100);
    }
}

TEST_F(CompanyFormTest, TabGoesFromControlToControlAsLaidOut)
{
    TCompanyForm form(nullptr, db);
    // The expected Tab cycle follows the layout: the footer, its font button and height, the
    // company list and its three buttons, then the password and the permission list; no widget of
    // the cycle may be reported out of layout.
    const std::vector<QWidget *> cycle{form.footer,        form.footerFontButton, form.footerHeight,
                                       form.company,       form.insertCompany,    form.updateCompany,
                                       form.deleteCompany, form.password,         form.permission};
    EXPECT_EQ(focuswalk::tabCycle(form, form.footer), cycle);
    EXPECT_EQ(focuswalk::firstOutOfLayout(form, cycle), nullptr);
    EXPECT_EQ(form.footer->toPlainText(), footerForEdit(defaultFooterText()))
        << "Tab leaves the footer rather than landing in it";
}

TEST_F(CompanyFormTest, FooterPreviewShowsTheUnsavedFooter)
{
    TCompanyForm form(nullptr, db);
    // The preview must draw the editor's unsaved text: three lines plus the rule make four ops,
    // and a height of 100 puts the rule 110 above the page bottom. The dynamic_cast on a reference
    // throws std::bad_cast if a different dialog comes first.
    form.footer->setPlainText(QStringLiteral("一\n二\n三"));
    form.footerHeight->setText(QStringLiteral("100"));
    kit::ModalQueue modal;
    size_t ops = 0;
    int pageHeight = 0;
    double ruleY = 0;
    modal.push([&](QDialog &d) {
        auto &preview = dynamic_cast<TPrintPreviewForm &>(d);
        const kit::PageDocument &page = preview.GmPreview1->document();
        ops = page.pageOps(1).size();
        pageHeight = page.pageHeight();
        // The rule is read only when ops exist; the count itself is checked after the box closes.
        if (ops > 0)
            ruleY = page.pageOps(1)[0].line.y1();
        d.reject();
    });
    form.printAction->trigger();
    EXPECT_EQ(modal.shown(), 1);
    EXPECT_EQ(ops, 4u);
    EXPECT_EQ(ruleY, pageHeight - 110);
}

// Queues a handler that sets the text of the box's QLineEdit child and accepts the box; when
// prompt is given, it also captures the box's message.
void answerText(kit::ModalQueue &modal, const QString &text, QString *prompt = nullptr)
{
    modal.push([text, prompt](QDialog &d) {
        if (prompt)
            *prompt = boxMessage(d);
        d.findChild<QLineEdit *>()->setText(text);
        d.accept();
    });
}

TEST_F(CompanyFormTest, CompanyNamesAddRenameDeleteAndGuard)
{
    // One name is committed before the form opens, so it is loaded and selected at index 0. Adding
    // a name selects the new one; renaming changes the selected one.
    insertCompany(db, QStringLiteral("甲公司"));
    db.commit();
    TCompanyForm form(nullptr, db);
    ASSERT_EQ(form.company->count(), 1);
    EXPECT_EQ(form.company->currentIndex(), 0);

    kit::ModalQueue modal;
    QString prompt;
    answerText(modal, QStringLiteral("乙公司"), &prompt);
    form.insertCompanyClick();
    EXPECT_EQ(prompt, companyPrompt);
    EXPECT_EQ(form.company->count(), 2);
    EXPECT_EQ(form.company->currentIndex(), 1);

    answerText(modal, QStringLiteral("乙有限公司"));
    form.updateCompanyClick();
    EXPECT_EQ(form.company->currentText(), QStringLiteral("乙有限公司"));
    db.rollback(); // changes were committed at once
    EXPECT_EQ(companyNames(db), (QStringList{QStringLiteral("甲公司"), QStringLiteral("乙有限公司")}));

    // a preparation note names 甲公司
    Prepare note{};
    note.remark = "";
    // The note points at the first company's id, so deleting that name must be refused after the
    // question: two boxes in order, the question then the refusal, and the list keeps both names.
    note.company = testRows::ids<Company>(db)[0];
    insertPlain(note);
    db.commit();
    form.company->setCurrentIndex(0);
    QString question, refused;
    modal.push([&](QDialog &d) {
        question = boxMessage(d);
        d.accept();
    });
    modal.push([&](QDialog &d) {
        refused = boxMessage(d);
        d.accept();
    });
    form.deleteCompanyClick();
    EXPECT_EQ(question, QStringLiteral("刪除公司名稱'甲公司'嗎?"));
    EXPECT_EQ(refused, companyInUseMessage);
    EXPECT_EQ(form.company->count(), 2);

    // From here boxes are accepted. Deleting the second name, which no note uses, removes it, and
    // the selection falls back to index 0.
    form.company->setCurrentIndex(1);
    modal.accept();
    form.deleteCompanyClick();
    EXPECT_EQ(form.company->count(), 1);
    EXPECT_EQ(form.company->currentIndex(), 0);
    EXPECT_EQ(companyNames(db), QStringList{QStringLiteral("甲公司")});
    EXPECT_EQ(modal.unexpected(), 0);
}

TEST_F(CompanyFormTest, DeletingTheLastNameLeavesTheListEmpty)
{
    // Declining the question leaves the only name; accepting removes it, leaving index -1. With
    // nothing selected, neither delete nor rename shows a box, so only the two questions were
    // shown.
    insertCompany(db, QStringLiteral("甲公司"));
    db.commit();
    TCompanyForm form(nullptr, db);
    kit::ModalQueue modal;
    modal.reject();
    form.deleteCompanyClick(); // No: nothing changes
    EXPECT_EQ(form.company->count(), 1);
    modal.accept();
    form.deleteCompanyClick();
    EXPECT_EQ(form.company->count(), 0);
    EXPECT_EQ(form.company->currentIndex(), -1);
    form.deleteCompanyClick(); // nothing selected: no question
    form.updateCompanyClick();
    EXPECT_EQ(modal.shown(), 2);
    EXPECT_TRUE(companyNames(db).isEmpty());
}

} // namespace
