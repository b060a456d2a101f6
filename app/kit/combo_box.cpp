#include "kit/combo_box.h"

#include "kit/string_grid.h"
#include "kit/text_lines.h"
#include "kit/widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFrame>
#include <QHelpEvent>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>

namespace kit {
namespace {

QRect availableArea(const QWidget *widget)
{
    const QScreen *screen = screenOf(widget);
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

// An entry's text as the opened list shows it: the style's own delegate draws a
// wrapped entry from this, its text left out for the entry's background and replaced by
// each of its lines in turn, so that every line is drawn as the style draws an entry.
class ComboBox::ShownEntries : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    void setShown(const QString &text) { shown_ = text; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return shown_;
        return QIdentityProxyModel::data(index, role);
    }

private:
    QString shown_;
};

// The entries of the opened list. One that fits on a row of the list as wide as the
// screen is drawn as the style draws entries; a longer one on as many lines as it needs,
// each as high as its own text (a fallback face's glyphs included), within the margins
// the style gives an entry of one line. The style's own delegate draws it: the entry
// with its text left out, then each line over it as the text of an entry of its own.
class ComboBox::EntryDelegate : public QAbstractItemDelegate {
public:
    explicit EntryDelegate(ComboBox *box) : QAbstractItemDelegate(box), shown_(new ShownEntries(this)) {}

    // The style's own delegate.
    void setPlain(QAbstractItemDelegate *plain) { plain_ = plain; }
    // The box's entries it draws.
    void setEntries(QAbstractItemModel *entries)
    {
        if (shown_->sourceModel() != entries)
            shown_->setSourceModel(entries);
    }
    // The width of a row of the list.
    void setRowWidth(int width) { rowWidth_ = width; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!plain_)
            return;
        const Layout laid = layOut(option, index);
        if (laid.lines.size() == 1) {
            plain_->paint(painter, option, index);
            return;
        }
        const QModelIndex shown = shown_->mapFromSource(index);
        shown_->setShown(QString());
        plain_->paint(painter, option, shown);

        // The lines go over the entry just drawn, in the style's colour of its text for
        // the entry's state and with no background of their own.
        QStyleOptionViewItem line = option;
        line.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        if (option.state & QStyle::State_Selected) {
            const QPalette menu = option.palette.resolve(QApplication::palette("QMenu"));
            line.palette.setBrush(QPalette::Text, menu.brush(QPalette::HighlightedText));
        }
        line.palette.setBrush(QPalette::Window, Qt::transparent);
        int top = option.rect.top() + laid.margins.height() / 2;
        for (const QString &text : laid.lines) {
            const int height = lineHeight(text, option.font);
            line.rect = QRect(option.rect.left(), top, option.rect.width(), height);
            shown_->setShown(text);
            plain_->paint(painter, line, shown);
            top += height;
        }
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!plain_)
            return QSize();
        const Layout laid = layOut(option, index);
        if (laid.lines.size() == 1)
            return plain_->sizeHint(option, index);
        QSize size = laid.margins;
        const QFontMetrics metrics(option.font);
        int widest = 0;
        for (const QString &text : laid.lines) {
            size.rheight() += lineHeight(text, option.font);
            widest = std::max(widest, metrics.horizontalAdvance(text));
        }
        size.rwidth() += widest;
        return size;
    }

    // The lines the entry was last laid out on.
    QStringList linesOf(const QModelIndex &index) const
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (room_ <= 0 || QFontMetrics(font_).horizontalAdvance(text) <= room_)
            return {text};
        return wrappedLines(text, font_, room_);
    }

private:
    // An entry's lines, and the margins they are drawn within where there are more than one.
    struct Layout {
        QStringList lines;
        QSize margins;
    };

    // Only an entry of the box's own, on a row of known width, wraps.
    Layout layOut(const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        Layout laid;
        font_ = option.font;
        room_ = 0;
        if (rowWidth_ > 0 && index.model() == shown_->sourceModel()) {
            laid.margins = margins(option, shown_->mapFromSource(index));
            room_ = rowWidth_ - laid.margins.width();
        }
        laid.lines = linesOf(index);
        return laid;
    }

    // What the style puts around the text of an entry: the width it adds on a row, and
    // the height it adds to a line of the font.
    QSize margins(QStyleOptionViewItem option, const QModelIndex &shown) const
    {
        option.rect = QRect();
        shown_->setShown(QString());
        const QSize empty = plain_->sizeHint(option, shown);
        return QSize(empty.width(), std::max(0, empty.height() - QFontMetrics(option.font).height()));
    }

    ShownEntries *shown_;
    QPointer<QAbstractItemDelegate> plain_;
    int rowWidth_ = 0;
    mutable QFont font_;
    mutable int room_ = 0;
};

// Qt's opened list closes itself on Esc without taking the key, which then reaches the
// window's own Esc action: the list takes it, and closes alone.
class ComboBox::EscapeStaysInList : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

ComboBox::ComboBox(QWidget *parent) : QComboBox(parent)
{
    view()->installEventFilter(new EscapeStaysInList(this));
}

int ComboBox::widthForText(int textWidth) const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(textWidth, fontMetrics().height()), this)
        .width();
}

int ComboBox::boundedWidth(int width) const
{
    const QString widest(widestAskedChars, QChar(0x4E2D));
    return std::min(width, widthForText(fontMetrics().horizontalAdvance(widest)));
}

QSize ComboBox::sizeHint() const
{
    QSize hint = QComboBox::sizeHint();
    hint.setWidth(boundedWidth(hint.width()));
    return hint;
}

QSize ComboBox::minimumSizeHint() const
{
    QSize hint = QComboBox::minimumSizeHint();
    hint.setWidth(boundedWidth(hint.width()));
    return hint;
}

void ComboBox::showPopup()
{
    QAbstractItemView *list = view();
    if (!entries_)
        entries_ = new EntryDelegate(this);
    if (list->itemDelegate() != entries_) {
        entries_->setPlain(list->itemDelegate());
        list->setItemDelegate(entries_);
    }
    entries_->setEntries(model());
    // Qt makes the list as wide as its longest entry, at most as wide as the screen;
    // a longer entry wraps within a row of that, clear of the frames and a scroll bar.
    int frames = 2 * list->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    if (const QWidget *popup = list->parentWidget()) {
        if (const auto *frame = qobject_cast<const QFrame *>(popup))
            frames += 2 * frame->frameWidth();
        if (const QLayout *layout = popup->layout())
            frames += layout->contentsMargins().left() + layout->contentsMargins().right();
    }
    entries_->setRowWidth(availableArea(this).width() - frames);
    list->doItemsLayout();
    QComboBox::showPopup();
}

QRect ComboBox::textRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (!option.currentIcon.isNull())
        field.setLeft(field.left() + option.iconSize.width() + 4);
    // The style draws the text a pixel in from each side of the field.
    return field.adjusted(1, 0, -1, 0);
}

QStringList ComboBox::listedLines(int index) const
{
    if (!entries_)
        return {itemText(index)};
    return entries_->linesOf(model()->index(index, modelColumn(), rootModelIndex()));
}

QString ComboBox::shownText() const
{
    return StringGrid::shownText(fontMetrics(), currentText(), textRect().width());
}

bool ComboBox::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString whole = currentText();
        if (shownText() != whole) {
            // On lines of the tip's font no wider than half the screen, so that the tip
            // never reaches past it; the tip breaks none of them again.
            const QStringList lines = wrappedLines(whole, QToolTip::font(), availableArea(this).width() / 2);
            QStringList escaped;
            for (const QString &line : lines)
                escaped << line.toHtmlEscaped();
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                               QStringLiteral("<p style=\"white-space:pre\">") + escaped.join(QStringLiteral("<br>")) +
                                   QStringLiteral("</p>"),
                               this);
            return true;
        }
    }
    return QComboBox::event(event);
}

void ComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    } else if (!isEditable()) {
        option.currentText = shownText();
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace kit
