/*
 * Declares the stored record types and their tables. Parent records hold their lines as arrays of
 * references to separate records: Site to SiteContact and SiteProduct, Prepare to PrepareI, and PO
 * to PI. All three line types share the same product, colour, price and quantity shape. Prepare
 * and PO are keyed by transDate in an index tree; Product references Package and Supplier, and
 * Cheque references ChequeSetup.
 */
#pragma once
// The records the program stores. Member order is the structures' own; the order in
// which each type describes its fields (records.cpp) is the stored one.

#include "engine.h"
#include "model/orvane_date_time.h"

struct Supplier {
    char const* name;
    char const* contact;
    char const* tel;
    char const* fax;
    char const* address;
    char const* remark;
    char const* id;
    char const* pid;
};

struct Package {
    char const* name;
};

struct Product {
    dbReference<Package> package;
    dbReference<Supplier> supplier;
    char const* name;
    float askPrice;
    // Prices are single precision, so 2.675 is held as 2.67499995...; the 0.0001 lift in
    // formatAmountFixed still counts 675 thousandths and shows "2.68".
    float price;
    char const* remark;
};

struct SiteContact {
    char const* name;
    char const* tel;
};

struct SiteProduct {
    dbReference<Product> product;
    char const* color;
    float price;
    int32_t quantity;
};

struct Site {
    char const* name;
    // The company is kept as text, unlike Prepare and PO, which reference a Company record.
    char const* company;
    dbArray<dbReference<SiteContact>> siteContacts;
    dbArray<dbReference<SiteProduct>> siteProducts;
    char const* remark;
    orvaneDateTime transDate;
};

// Read and written by row position through companyNames, insertCompany, renameCompany and
// removeCompany; removal is refused while a Prepare or PO still references the row.
struct Company {
    char const* name;
};

struct PrepareI {
    dbReference<Product> product;
    char const* color;
    float price;
    int32_t quantity;
};

struct Prepare {
    orvaneDateTime transDate;
    int32_t id;
    dbReference<Supplier> supplier;
    dbReference<Site> site;
    dbReference<Company> company;
    dbArray<dbReference<PrepareI>> items;
    char const* remark;
};

struct PI {
    dbReference<Product> product;
    char const* color;
    float price;
    int32_t quantity;
};

// A purchase order names its consignee by position in one signed byte, so a site
// offers at most this many.
inline constexpr int maxSiteContacts = 127;

struct PO {
    orvaneDateTime transDate;
    int32_t id;
    dbReference<Supplier> supplier;
    dbReference<Site> site;
    int8_t siteContact;
    dbReference<Company> company;
    dbArray<dbReference<PI>> items;
    char const* remark;
    char const* remark2;
};

// Read and written as SetupValues: footerFont holds a 60-byte LOGFONTA, and password is empty,
// clear text or the passwordDigest form. The first upgrade asks for defaults when the table is
// empty. The stored field order is footer, footerFont, footerHeight, password, permission, not the
// member order here.
struct Setup {
    char const* footer;
    char const* password;
    int32_t permission;
    dbArray<signed char> footerFont;
    int32_t footerHeight;
};

struct ColWidth {
    int8_t type;
    int8_t col;
    int16_t width;
};

struct BackupRecord {
    dbDateTime lastBackupDate;
    bool everytime;
    bool everyday;
    int8_t lastBackup;
    int8_t totalBackup;
    char const* path;
};

struct AboutConfig {
    // The data version: upgradeData creates the record at 1 and applies each upgrade numbered
    // above the stored value, up to currentDataVersion.
    int16_t version;
};

struct Mail {
    char const* name;
    char const* subject;
    char const* greetingHead;
    char const* greetingTail;
    char const* body;
    char const* attachment;
    bool html;
};

struct MailSetup {
    char const* smtpServer;
    int16_t port;
    char const* username;
    char const* password;
    char const* sender;
    char const* subject;
    char const* greetingHead;
    char const* greetingTail;
    char const* body;
    char const* attachment;
    bool html;
    int16_t delay;
    char const* dns;
};

struct ChequeSetup {
    char const* name;
    float pageHeight;
    float pageWidth;
    int16_t nameLeft, nameTop;
    int32_t nameColor;
    dbArray<signed char> nameFont;
    int16_t amountLeft, amountTop;
    int32_t amountColor;
    dbArray<signed char> amountFont;
    int16_t amountTextLeft, amountTextTop;
    int32_t amountTextColor;
    dbArray<signed char> amountTextFont;
    dbArray<signed char> image;
    int16_t imageLeft, imageTop;
    int16_t yearLeft, yearTop;
    int32_t yearColor;
    dbArray<signed char> yearFont;
    int16_t monthLeft, monthTop;
    int32_t monthColor;
    dbArray<signed char> monthFont;
    int16_t dayLeft, dayTop;
    int32_t dayColor;
    dbArray<signed char> dayFont;
    char const* string;
    int16_t amount2Left, amount2Top;
    bool vertical;
    bool chineseAmount, englishMonth;
    int16_t separateLen;
    dbArray<signed char> image2;
    int16_t image2Left, image2Top;
    bool autoSaveCheque;
    int32_t chequeNo;
    int16_t backLeft, backTop;
    int32_t backColor;
    dbArray<signed char> backFont;
    int8_t printer, decimal;
};

struct BarcodeSetup {
    char const* barcode;
    int32_t barcodeColor;
    dbArray<signed char> barcodeFont;
    int16_t height;
    int8_t code;
    bool display;
    double horizontal, vertical;
    double string1H, string1V;
    int32_t string1Color;
    dbArray<signed char> string1Font;
    double string2H, string2V;
    int32_t string2Color;
    dbArray<signed char> string2Font;
    double string3H, string3V;
    int32_t string3Color;
    dbArray<signed char> string3Font;
    int8_t pageSize;
    double pageHeight, pageWidth;
    int16_t pageNo;
    double top, left, right, bottom, cellHeight, cellWidth;
    int16_t col, row;
    bool printBarcode, printString;
    int8_t printer;
};

// customerName is declared before setup here, but it is stored last, after transDate, as the
// DB_FIELD list gives it.
struct Cheque {
    char const* chequeNo;
    char const* description;
    double amount;
    char const* customerName;
    dbReference<struct ChequeSetup> setup;
    orvaneDateTime transDate;
};

// New files list tables in the DB_TABLE order of records.cpp, which differs from this list: there,
// Site comes after Setup.
DB_TABLE_DECLARE(Supplier);
DB_TABLE_DECLARE(Package);
DB_TABLE_DECLARE(Product);
DB_TABLE_DECLARE(SiteContact);
DB_TABLE_DECLARE(SiteProduct);
DB_TABLE_DECLARE(Site);
DB_TABLE_DECLARE(Company);
DB_TABLE_DECLARE(PrepareI);
DB_TABLE_DECLARE(Prepare);
DB_TABLE_DECLARE(PI);
DB_TABLE_DECLARE(PO);
DB_TABLE_DECLARE(Setup);
DB_TABLE_DECLARE(ColWidth);
DB_TABLE_DECLARE(BackupRecord);
DB_TABLE_DECLARE(AboutConfig);
DB_TABLE_DECLARE(Mail);
DB_TABLE_DECLARE(MailSetup);
DB_TABLE_DECLARE(ChequeSetup);
DB_TABLE_DECLARE(BarcodeSetup);
DB_TABLE_DECLARE(Cheque);
