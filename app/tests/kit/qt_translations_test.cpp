/*
 * Checks that the translator returned by kit::installQtTranslations turns the texts Qt puts on
 * standard message-box buttons and on its own file dialog into traditional Chinese. It also checks
 * that releasing the translator brings the English texts back.
 */
#include "kit/qt_translations.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

TEST(QtTranslations, MessageBoxAndFileDialogTextsComeOutInChinese)
{
    std::unique_ptr<QTranslator> translator = kit::installQtTranslations();
    // A null pointer means the translation files were not found, so the test stops with a message
    // instead of failing every check below.
    ASSERT_NE(translator, nullptr) << "Qt's translations (qt6-translations-l10n) are not installed";
    EXPECT_FALSE(translator->isEmpty());

    QMessageBox box(QMessageBox::Question, QStringLiteral("訂貨單"), QStringLiteral("關閉系統?"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("確定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));

    QFileDialog dialog;
    // Qt's own widget dialog is forced, so the labels checked are Qt's rather than the platform's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.labelText(QFileDialog::LookIn), QStringLiteral("尋找於："));
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("儲存(&S)"));
    EXPECT_EQ(dialog.labelText(QFileDialog::Reject), QStringLiteral("取消"));

    // Gone with the translator: the other tests see Qt's own texts.
    translator.reset();
    QMessageBox english(QMessageBox::Question, QString(), QString(), QMessageBox::Cancel);
    EXPECT_EQ(english.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
}

} // namespace
