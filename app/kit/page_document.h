#pragma once
// The print kit's page document: pages kept as lists of drawing operations in the
// page unit of 1/96 inch, measured from the top-left corner of the paper. Only the
// page margins are given in millimetres. The canvas state (font, font colour, pen,
// brush) applies to the operations that follow, on the current page.
// A page may also hold deferred content (a stretch of a long table), which draws its
// operations only when the page is read or drawn, so that a document of thousands of
// pages keeps little more than its page count.

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLineF>
#include <QMarginsF>
#include <QObject>
#include <QPageSize>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kit {

inline constexpr double unitsPerInch = 96.0;
inline constexpr double unitsPerMm = 96.0 / 25.4;
inline double mmToUnits(double mm) { return mm * unitsPerMm; }
inline double unitsToMm(double units) { return units / unitsPerMm; }

enum class PageOrientation { Portrait, Landscape };

struct PageOp {
    enum Kind { Text, TextBox, Line, Rectangle, Polygon };
    Kind kind = Text;
    QPointF pos;        // Text: left end and top of the text
    QRectF rect;        // TextBox, Rectangle
    QLineF line;        // Line
    QPolygonF polygon;  // Polygon
    QString text;       // Text, TextBox
    QFont font;         // Text, TextBox: pixel size in page units
    double textScale = 1; // Text, TextBox: the text drawn this much smaller or larger
    QColor fontColor;   // Text, TextBox
    int alignment = 0;  // TextBox: Qt::Alignment flags
    bool wordWrap = false;
    QPen pen;           // Line, Rectangle, Polygon, TextBox frame
    QBrush brush;       // Rectangle, Polygon, TextBox fill
};

struct PageCaption {
    QString text;       // may hold the fields {PAGE} and {NUMPAGES}
    QFont font;
    QColor color = Qt::black;
    Qt::Alignment alignment = Qt::AlignHCenter;
    bool line = false;  // a rule above the footer caption
};

struct PrintJobSettings {
    QString title = QStringLiteral("<document>");
    bool color = true;
    bool lowQuality = true;
    bool duplex = false;
    bool collate = false;
};

class PageDocument;

// Content laid out when its page is read or drawn: draws its operations on the
// canvas given, a blank page of the same paper, and the same ones every time.
class DeferredContent {
public:
    virtual ~DeferredContent() = default;
    virtual void draw(PageDocument &canvas) const = 0;
};

class PageDocument : public QObject {
    Q_OBJECT
public:
    explicit PageDocument(QObject *parent = nullptr);

    // Paper (A4 unless set) and orientation, for every page.
    void setPaperSize(QPageSize::PageSizeId id);
    QPageSize paperSize() const { return paper_; }
    void setOrientation(PageOrientation orientation);
    PageOrientation orientation() const { return orientation_; }
    // The page in page units, oriented; whole units as the Windows kit reports them.
    int pageWidth() const;
    int pageHeight() const;
    QSizeF pageSizeMm() const;

    // Margins in millimetres (5 mm after construction).
    void setMargins(double left, double top, double right, double bottom);
    void setMargins(const QMarginsF &mm) { setMargins(mm.left(), mm.top(), mm.right(), mm.bottom()); }
    QMarginsF margins() const { return margins_; }
    // The printable area's left and right ends in page units: the paper less its margins.
    double printableLeft() const;
    double printableRight() const;

    // The footer caption printed on every page; fields filled in per page.
    void setFooterCaption(const PageCaption &caption);
    const PageCaption &footerCaption() const { return footer_; }
    QString footerText(int page) const;
    // Top of the footer band (the bottom margin and the caption's line) in page units.
    double footerTop() const;

    PrintJobSettings &jobSettings() { return job_; }
    const PrintJobSettings &jobSettings() const { return job_; }

    // Pages are numbered from 1; there is always at least one.
    int pageCount() const { return static_cast<int>(pages_.size()); }
    int currentPage() const { return current_ + 1; }
    void setCurrentPage(int page);
    // Appends a page and makes it current; returns its number.
    int newPage();
    // Moves to the next page, appending one after the last.
    void nextPage();
    // Drops every page and starts again with one empty page.
    void clear();
    // The page's operations in drawing order, deferred content laid out in its place.
    // A page with deferred content keeps its laid-out operations once asked here; the
    // renderer goes through forEachOp, which keeps nothing.
    const std::vector<PageOp> &pageOps(int page) const;
    void forEachOp(int page, const std::function<void(const PageOp &op)> &visit) const;
    // Whether the page holds deferred content.
    bool hasDeferred(int page) const;

    // Canvas state. A font given in points is kept as its pixel size (96 per inch).
    QFont font() const { return font_; }
    void setFont(const QFont &font);
    void setFontSize(double points);
    void setFontPixelHeight(int pixels);
    void setFontStyle(bool bold, bool italic = false, bool underline = false);
    QColor fontColor() const { return fontColor_; }
    void setFontColor(const QColor &color) { fontColor_ = color; }
    QPen pen() const { return pen_; }
    void setPen(const QPen &pen) { pen_ = pen; }
    void setPenColor(const QColor &color) { pen_.setColor(color); }
    void setPenWidth(double width) { pen_.setWidthF(width); }
    QBrush brush() const { return brush_; }
    void setBrush(const QBrush &brush) { brush_ = brush; }
    // Texts that follow are drawn at this scale of their font (1 unless set): a table
    // shrunk to the paper keeps its texts whole, only smaller.
    double textScale() const { return textScale_; }
    void setTextScale(double scale) { textScale_ = scale > 0 ? scale : 1; }

    // Measures in page units with the current font and text scale.
    double textWidth(const QString &text) const;
    double textHeight() const;
    // The text as it fits in a width with the current font and text scale: whole when
    // it fits, else its start and "…", never cut so that a number reads as another.
    QString fittedText(const QString &text, double width) const;
    int fontPixelHeight() const { return font_.pixelSize(); }

    // Drawing on the current page, in page units.
    void textOut(double x, double y, const QString &text);
    // A line centred on the page; one wider than the printable area is cut to it.
    void centredTextOut(double y, const QString &text);
    // Text in a box: the frame is drawn with the pen (none with Qt::NoPen), the box
    // filled with the brush, the text placed by the alignment.
    void textBox(const QRectF &box, const QString &text,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop, bool wordWrap = false);
    void line(double x1, double y1, double x2, double y2);
    void rectangle(const QRectF &rect);
    void polygon(const QPolygonF &points);
    // Content to lay out later, at this point of the current page's operations.
    void addDeferred(std::shared_ptr<const DeferredContent> content);

    // Batch updates: one changed() at the end of the outermost batch.
    void beginUpdate();
    void endUpdate();
    bool updating() const { return batch_ > 0; }

signals:
    void changed();

private:
    struct Page {
        std::vector<PageOp> ops;
        // Deferred content, each drawn before the operation at its index.
        std::vector<std::pair<size_t, std::shared_ptr<const DeferredContent>>> deferred;
        // What pageOps() laid out; dropped when the page changes.
        mutable std::unique_ptr<std::vector<PageOp>> laidOut;
    };

    void add(PageOp op);
    void touch();
    // A blank page of this paper for deferred content to draw on.
    void prepareCanvas(PageDocument &canvas) const;

    QPageSize paper_{QPageSize::A4};
    PageOrientation orientation_ = PageOrientation::Portrait;
    QMarginsF margins_{5, 5, 5, 5};
    PageCaption footer_;
    PrintJobSettings job_;
    std::vector<Page> pages_;
    int current_ = 0;
    QFont font_;
    QColor fontColor_ = Qt::black;
    QPen pen_{Qt::black, 1};
    QBrush brush_{Qt::NoBrush};
    double textScale_ = 1;
    int batch_ = 0;
    bool dirty_ = false;
};

} // namespace kit
