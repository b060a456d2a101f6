#include "model/records.h"
#include "model/app_database.h"

// Tables register in the order of the units that declared them in earlier versions of
// the program; a new database file lists them in this order.

DB_TABLE(Supplier, DB_FIELD(name), DB_FIELD(contact), DB_FIELD(tel), DB_FIELD(fax),
         DB_FIELD(address), DB_FIELD(remark), DB_FIELD(id), DB_FIELD(pid))
DB_TABLE(Package, DB_FIELD(name))
DB_TABLE(Product, DB_FIELD(package), DB_FIELD(supplier), DB_FIELD(name), DB_FIELD(askPrice),
         DB_FIELD(price), DB_FIELD(remark))
DB_TABLE(Prepare, DB_KEY(transDate, IndexTree), DB_FIELD(id), DB_FIELD(supplier),
         DB_FIELD(site), DB_FIELD(company), DB_FIELD(items), DB_FIELD(remark))
DB_TABLE(PrepareI, DB_FIELD(product), DB_FIELD(color), DB_FIELD(price), DB_FIELD(quantity))
DB_TABLE(SiteContact, DB_FIELD(name), DB_FIELD(tel))
DB_TABLE(SiteProduct, DB_FIELD(product), DB_FIELD(color), DB_FIELD(price), DB_FIELD(quantity))
DB_TABLE(PI, DB_FIELD(product), DB_FIELD(color), DB_FIELD(price), DB_FIELD(quantity))
DB_TABLE(Company, DB_FIELD(name))
DB_TABLE(Setup, DB_FIELD(footer), DB_FIELD(footerFont), DB_FIELD(footerHeight),
         DB_FIELD(password), DB_FIELD(permission))
DB_TABLE(Site, DB_FIELD(name), DB_FIELD(company), DB_FIELD(siteContacts),
         DB_FIELD(siteProducts), DB_FIELD(remark), DB_FIELD(transDate))
DB_TABLE(PO, DB_KEY(transDate, IndexTree), DB_FIELD(id), DB_FIELD(supplier), DB_FIELD(site),
         DB_FIELD(siteContact), DB_FIELD(company), DB_FIELD(items), DB_FIELD(remark),
         DB_FIELD(remark2))
DB_TABLE(BackupRecord, DB_FIELD(lastBackupDate), DB_FIELD(everytime), DB_FIELD(everyday),
         DB_FIELD(lastBackup), DB_FIELD(totalBackup), DB_FIELD(path))
DB_TABLE(Mail, DB_FIELD(name), DB_FIELD(subject), DB_FIELD(greetingHead),
         DB_FIELD(greetingTail), DB_FIELD(body), DB_FIELD(html), DB_FIELD(attachment))
DB_TABLE(MailSetup, DB_FIELD(smtpServer), DB_FIELD(port), DB_FIELD(username),
         DB_FIELD(password), DB_FIELD(sender), DB_FIELD(subject), DB_FIELD(greetingHead),
         DB_FIELD(greetingTail), DB_FIELD(body), DB_FIELD(html), DB_FIELD(delay),
         DB_FIELD(attachment), DB_FIELD(dns))
DB_TABLE(ChequeSetup, DB_FIELD(pageWidth), DB_FIELD(pageHeight), DB_FIELD(nameLeft),
         DB_FIELD(nameTop), DB_FIELD(nameColor), DB_FIELD(nameFont), DB_FIELD(amountLeft),
         DB_FIELD(amountTop), DB_FIELD(amountColor), DB_FIELD(amountFont),
         DB_FIELD(amountTextLeft), DB_FIELD(amountTextTop), DB_FIELD(amountTextColor),
         DB_FIELD(amountTextFont), DB_FIELD(image), DB_FIELD(imageLeft), DB_FIELD(imageTop),
         DB_FIELD(yearLeft), DB_FIELD(yearTop), DB_FIELD(yearColor), DB_FIELD(yearFont),
         DB_FIELD(monthLeft), DB_FIELD(monthTop), DB_FIELD(monthColor), DB_FIELD(monthFont),
         DB_FIELD(dayLeft), DB_FIELD(dayTop), DB_FIELD(dayColor), DB_FIELD(dayFont),
         DB_FIELD(string), DB_FIELD(amount2Left), DB_FIELD(amount2Top), DB_FIELD(vertical),
         DB_FIELD(name), DB_FIELD(chineseAmount), DB_FIELD(englishMonth),
         DB_FIELD(separateLen), DB_FIELD(image2), DB_FIELD(image2Left), DB_FIELD(image2Top),
         DB_FIELD(autoSaveCheque), DB_FIELD(chequeNo), DB_FIELD(backLeft), DB_FIELD(backTop),
         DB_FIELD(backColor), DB_FIELD(backFont), DB_FIELD(printer), DB_FIELD(decimal))
DB_TABLE(BarcodeSetup, DB_FIELD(barcode), DB_FIELD(barcodeColor), DB_FIELD(barcodeFont),
         DB_FIELD(height), DB_FIELD(code), DB_FIELD(display), DB_FIELD(horizontal),
         DB_FIELD(vertical), DB_FIELD(string1H), DB_FIELD(string1V), DB_FIELD(string1Color),
         DB_FIELD(string1Font), DB_FIELD(string2H), DB_FIELD(string2V), DB_FIELD(string2Color),
         DB_FIELD(string2Font), DB_FIELD(string3H), DB_FIELD(string3V), DB_FIELD(string3Color),
         DB_FIELD(string3Font), DB_FIELD(pageSize), DB_FIELD(pageHeight), DB_FIELD(pageWidth),
         DB_FIELD(pageNo), DB_FIELD(top), DB_FIELD(left), DB_FIELD(right), DB_FIELD(bottom),
         DB_FIELD(cellHeight), DB_FIELD(cellWidth), DB_FIELD(col), DB_FIELD(row),
         DB_FIELD(printBarcode), DB_FIELD(printString), DB_FIELD(printer))
DB_TABLE(Cheque, DB_FIELD(chequeNo), DB_FIELD(description), DB_FIELD(amount), DB_FIELD(setup),
         DB_FIELD(transDate), DB_FIELD(customerName))
DB_TABLE(ColWidth, DB_FIELD(type), DB_FIELD(col), DB_FIELD(width))
DB_TABLE(AboutConfig, DB_FIELD(version))

// The owner company name starts with the old build text; start-up sets the real one.
QString ownerCompanyName = QStringLiteral("vazedi");
