#include "kit/fonts.h"
#include "kit/text_lines.h"

#include "stretched_text.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

TEST(TextLines, HoldTheWholeTextWithinTheirWidthAndBreakWordsOnlyWhereTheyMust)
{
    const QFont font = kit::mingFont(16);
    const QFontMetrics metrics(font);
    const int width = 200;
    const QString name = stockora::test::stretched(QStringLiteral("雲朗坊有限公司"), 300);
    const QString queue = stockora::test::stretched(QStringLiteral("HP_LaserJet_Pro_M404dn_"), 300);
    const QString words = stockora::test::stretched(QStringLiteral("Paint Supply Company "), 300);
    struct Case {
        QString text;
        bool wordWider; // a word has no room on a line of its own
    };
    for (const Case &c : {Case{name, false}, Case{queue, true}, Case{words, false}, Case{QStringLiteral("罐"), false},
                          Case{QString(), false}, Case{QStringLiteral("資料庫開啟錯誤.\n原因: ") + queue, true}}) {
        SCOPED_TRACE(c.text.left(20).toStdString());
        EXPECT_EQ(kit::hasWordWiderThan(c.text, font, width), c.wordWider);
        const QStringList lines = kit::wrappedLines(c.text, font, width);
        // Every character is on a line, and a line break of the text ends one.
        EXPECT_EQ(lines.join(QString()), QString(c.text).remove(QLatin1Char('\n')));
        for (const QString &line : lines) {
            QString drawn = line;
            while (drawn.endsWith(QLatin1Char(' ')))
                drawn.chop(1);
            EXPECT_LE(metrics.horizontalAdvance(drawn), width) << line.toStdString();
        }
        if (c.text.contains(QLatin1Char('\n'))) {
            EXPECT_EQ(lines.first(), QStringLiteral("資料庫開啟錯誤."));
        }
        // Words that have room on a line are not broken.
        if (c.text == words) {
            for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                EXPECT_TRUE(lines[i].endsWith(QLatin1Char(' '))) << lines[i].toStdString();
        }
    }
}

} // namespace
