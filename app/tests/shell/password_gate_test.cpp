/*
 * Checks whether the password gate opens an area for a given stored password, permission value and
 * area, by scripting the user's answer to each window it shows. Each case pushes one handler per
 * step into a modal queue; the handlers type into, close or acknowledge the windows in that order.
 * The test then expects every handler to be used and no unplanned window to appear. A helper runs
 * the gate with one typed text and reports whether the area opened. Stored passwords are tried
 * both hashed and kept in clear, including one converted to hashed form at start-up.
 */
#include "../model/data_fixture.h"
#include "boxes/boxes.h"
#include "shell/login_form.h"
#include "shell/password_gate.h"

#include "kit/modal.h"
#include "kit/test_input.h"
#include "kit/widgets.h"
#include "model/app_data.h"
#include "model/password_digest.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// What the user does with each window the gate shows, in order.
struct Step {
    // Type answers the login window, Close shuts it unanswered, and Notice expects a message box
    // and accepts it.
    enum Kind { Type, Close, Notice } kind;
    QString text; // Type: the password typed; Notice: the message expected
};

Step type(const QString &text)
{
    return {Step::Type, text};
}
Step closeWindow()
{
    return {Step::Close, {}};
}
Step wrong()
{
    return {Step::Notice, QStringLiteral("密碼錯誤.")};
}

struct GateCase {
    const char *name;
    QByteArray stored;
    int permission;
    int area;
    std::vector<Step> steps;
    bool opens;
};

// Hashed once from fixed inputs so every case compares against the same stored value.
const QByteArray digest = passwordDigest::hashPassword(QStringLiteral("open sesame"),
                                                       "0123456789abcdef", 1000);

TEST(PasswordGate, AnswersByPasswordPermissionAndArea)
{
    // As the cases expect: an empty stored password opens every area without asking, and
    // permission 0 opens suppliers and reports unasked. A set bit (4 sites, 8 purchase orders, 16
    // preparations, 32 reports) makes its area ask, while areaAlwaysAsks asks under any
    // permission. A clear password must match exactly, spaces included.
    const GateCase cases[] = {
        {"no password, settings", "", 0, areaAlwaysAsks, {}, true},
        {"no password, suppliers", "", 63, areaSuppliers, {}, true},
        {"no password, reports", "", 63, areaReports, {}, true},
        {"permission 0, suppliers", digest, 0, areaSuppliers, {}, true},
        {"permission 0, reports", digest, 0, areaReports, {}, true},
        {"permission 0, settings ask", digest, 0, areaAlwaysAsks, {type("open sesame")}, true},
        {"sites bit only, products", digest, 4, areaProducts, {}, true},
        {"sites bit only, sites", digest, 4, areaSites, {type("open sesame")}, true},
        {"reports bit, reports", digest, 32, areaReports, {type("open sesame")}, true},
        {"purchase orders bit", digest, 8, areaPurchaseOrders, {type("open sesame")}, true},
        {"preparation bit", digest, 16, areaPreparations, {type("open sesame")}, true},
        {"kept in clear, exact", "abc", 63, areaSuppliers, {type("abc")}, true},
        {"kept in clear, trailing space", "abc", 63, areaSuppliers,
         {type("abc "), wrong(), closeWindow()}, false},
        {"kept in clear, leading space", "abc", 63, areaSuppliers,
         {type(" abc"), wrong(), closeWindow()}, false},
        {"three wrong then right", digest, 63, areaSites,
         {type("a"), wrong(), type("b"), wrong(), type("Open sesame"), wrong(), type("open sesame")},
         true},
        {"closed at once", digest, 63, areaAlwaysAsks, {closeWindow()}, false},
        {"closed after a wrong try", digest, 63, areaAlwaysAsks, {type("x"), wrong(), closeWindow()},
         false},
    };
    for (const GateCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh queue, so a handler left over from one case cannot answer the
        // next.
        kit::ModalQueue modal;
        QString lastTyped;
        for (const Step &s : c.steps) {
            modal.push([s, &lastTyped](QDialog &d) {
                if (s.kind == Step::Notice) {
                    EXPECT_EQ(boxMessage(d), s.text);
                    d.accept();
                    return;
                }
                auto *form = qobject_cast<TLoginForm *>(&d);
                ASSERT_NE(form, nullptr);
                EXPECT_EQ(form->windowTitle(), QStringLiteral("密碼"));
                // the field keeps the text typed last
                EXPECT_EQ(form->password->text(), lastTyped);
                if (s.kind == Step::Close) {
                    form->close();
                    return;
                }
                // The field still holds the last try, so it is cleared before typing, or the text
                // would be appended.
                form->password->clear();
                kit::input::type(form->password, s.text);
                lastTyped = s.text;
                kit::input::key(form->password, Qt::Key_Return);
            });
        }
        // A null last argument keeps the gate's windows without a parent widget.
        EXPECT_EQ(checkPassword(c.area, c.stored, c.permission, nullptr), c.opens);
        // An empty queue means the gate showed exactly as many windows as there are steps.
        EXPECT_TRUE(modal.empty());
        EXPECT_EQ(modal.unexpected(), 0);
    }
}

// Runs the gate once with the typed text; true when the area opened. A refusal is
// answered by closing the window after its notice.
bool gateOpensFor(const QString &typed, const std::function<bool()> &gate)
{
    kit::ModalQueue modal;
    QStringList notices;
    // The three handlers cover the worst case of typing, a refusal notice and a second login
    // window that is closed; when the area opens, only the first one is used.
    modal.push([typed](QDialog &d) {
        auto &form = dynamic_cast<TLoginForm &>(d);
        form.password->clear();
        kit::input::type(form.password, typed);
        kit::input::key(form.password, Qt::Key_Return);
    });
    modal.push([&notices](QDialog &d) {
        notices << boxMessage(d);
        d.accept();
    });
    modal.push([](QDialog &d) { d.close(); });
    const bool opened = gate();
    EXPECT_EQ(modal.unexpected(), 0);
    // An opened area must have shown no notice, and a refusal exactly one.
    EXPECT_EQ(notices, opened ? QStringList() : QStringList{QStringLiteral("密碼錯誤.")});
    return opened;
}

struct TypedCase {
    const char *typed;
    bool opens;
};
// Only the whole of "abc123" opens; empty, shorter, longer, differently cased and trailing-space
// texts do not.
const TypedCase typedCases[] = {
    {"abc123", true}, {"", false},        {"a", false},      {"abc", false},
    {"abc12", false}, {"abc1234", false}, {"ABC123", false}, {"abc123 ", false},
};

TEST(PasswordGate, OnlyTheWholePasswordOpensWhateverItsStoredForm)
{
    const QByteArray forms[] = {
        passwordDigest::hashPassword(QStringLiteral("abc123"), "0123456789abcdef", 1000),
        QByteArray("abc123"), // kept in clear by an older file
    };
    for (const QByteArray &stored : forms) {
        SCOPED_TRACE(stored.constData());
        for (const TypedCase &c : typedCases) {
            SCOPED_TRACE(c.typed);
            EXPECT_EQ(gateOpensFor(QString::fromUtf8(c.typed),
                                   [&] { return checkPassword(areaAlwaysAsks, stored, 63, nullptr); }),
                      c.opens);
        }
    }
}

using PasswordAtStartUp = AppDataTest;

TEST_F(PasswordAtStartUp, AClearPasswordIsHashedAndStillOnlyTheWholeOneOpens)
{
    SetupValues setup;
    setup.footer = QStringLiteral("尾");
    setup.footerHeight = 100;
    setup.password = "abc123";
    setup.permission = 63;
    insertSetup(db, setup);
    db.commit();
    // Converts the clear password in the setup row to its hashed form; the checks after it confirm
    // the stored value is hashed and no longer holds the clear text.
    ASSERT_TRUE(protectStoredPassword(db));
    db.commit();
    const QByteArray stored = readSetup(db).value().password;
    db.commit();
    EXPECT_TRUE(passwordDigest::isHashed(stored));
    EXPECT_FALSE(stored.contains("abc123"));
    for (const TypedCase &c : typedCases) {
        SCOPED_TRACE(c.typed);
        // This overload reads the stored password and permission from the database instead of
        // taking them as arguments.
        EXPECT_EQ(gateOpensFor(QString::fromUtf8(c.typed), [&] { return checkPassword(areaSuppliers, nullptr, db); }),
                  c.opens);
    }
    db.commit();
}

TEST(PasswordGate, LoginWindowLooksAsDescribed)
{
    TLoginForm form;
    EXPECT_EQ(form.size(), QSize(379, 220));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("請輸入密碼:"));
    EXPECT_EQ(form.password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.login->text(), QStringLiteral("登入"));
    EXPECT_EQ(form.cancel->text(), QStringLiteral("離開"));
    kit::ModalQueue modal;
    // Clicking cancel must end the modal loop as rejected.
    modal.push([](QDialog &d) { static_cast<TLoginForm &>(d).cancel->click(); });
    EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
}

} // namespace
