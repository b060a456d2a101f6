/*
 * Decides whether an area of the program needs the password and, if it does, shows the login
 * window again and again until the typed text matches the stored digest or the window is left. The
 * overloads without stored settings read them from the given database first, or from the program's
 * own database.
 */
#include "shell/password_gate.h"

#include "model/app_data.h"
#include "model/app_database.h"
#include "model/password_digest.h"
#include "boxes/boxes.h"
#include "shell/login_form.h"

#include "kit/widgets.h"

bool areaAsksPassword(const QByteArray &storedPassword, int permission, int area)
{
    if (storedPassword.isEmpty())
        return false;
    if (area == areaAlwaysAsks)
        return true;
    // Only bits 0 to 30 are tested, so 1 << area never reaches the sign bit; area 3 asks when
    // permission has the value 8 set.
    return area >= 0 && area < 31 && (permission & (1 << area)) != 0;
}

bool checkPassword(int area, const QByteArray &storedPassword, int permission, QWidget *owner)
{
    if (!areaAsksPassword(storedPassword, permission, area))
        return true;
    TLoginForm form(owner);
    for (;;) {
        if (form.ShowModal() != QDialog::Accepted)
            return false;
        if (passwordDigest::matches(storedPassword, form.password->text()))
            return true;
        showNotice(QStringLiteral("密碼錯誤."), owner);
    }
}

bool checkPassword(int area, QWidget *owner, dbDatabase &db)
{
    std::optional<SetupValues> setup = readSetup(db);
    // With no settings stored there is nothing to compare against, so every area opens.
    if (!setup)
        return true;
    return checkPassword(area, setup->password, setup->permission, owner);
}

bool checkPassword(int area, QWidget *owner)
{
    return checkPassword(area, owner, appDatabase);
}
