#pragma once
// The password gate in front of the program's areas.

#include <QByteArray>

class QWidget;
class dbDatabase;

// The areas as the main window names them: the settings and the database maintenance
// always ask when a password is set; the others only when their bit (1 << area) is set.
enum PasswordArea : int {
    areaAlwaysAsks = -1,
    areaSuppliers = 0,
    areaProducts = 1,
    areaSites = 2,
    areaPurchaseOrders = 3,
    areaPreparations = 4,
    areaReports = 5,
};

// Whether the area asks for the password under these settings.
bool areaAsksPassword(const QByteArray &storedPassword, int permission, int area);

// True when the area may open: no password needed, or the right one typed. A wrong one
// shows "密碼錯誤." and the window again; 離開 or closing the window answers false.
bool checkPassword(int area, const QByteArray &storedPassword, int permission, QWidget *owner);

// The same with the settings read from the database (no change, no commit).
bool checkPassword(int area, QWidget *owner, dbDatabase &db);
bool checkPassword(int area, QWidget *owner = nullptr);
