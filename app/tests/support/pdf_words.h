#pragma once
// A PDF read back as poppler's pdftotext places its words: boxes in points from the
// top-left corner of each page.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QXmlStreamReader>

#include <vector>

namespace stockora::test {

struct PdfWord {
    QString text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

struct PdfPage {
    double width = 0, height = 0;
    std::vector<PdfWord> words;
    // The first word of that text; null when there is none.
    const PdfWord *word(const QString &text) const
    {
        for (const PdfWord &w : words)
            if (w.text == text)
                return &w;
        return nullptr;
    }
};

inline bool canReadPdfWords()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

// Empty when the file cannot be read.
inline std::vector<PdfPage> pdfWords(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    std::vector<PdfPage> pages;
    QXmlStreamReader xml(p.readAllStandardOutput());
    auto number = [&xml](const char *name) { return xml.attributes().value(QLatin1String(name)).toDouble(); };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page")) {
            pages.push_back({number("width"), number("height"), {}});
        } else if (xml.name() == QLatin1String("word") && !pages.empty()) {
            PdfWord word{QString(), number("xMin"), number("yMin"), number("xMax"), number("yMax")};
            word.text = xml.readElementText();
            pages.back().words.push_back(word);
        }
    }
    return pages;
}

} // namespace stockora::test
