#include "kit/combo_box.h"

#include "kit/string_grid.h"
#include "kit/text_lines.h"
#include "kit/widgets.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

namespace kit {
namespace {

// How far item views keep their texts from a row's edges.
int itemTextMargin(const QWidget *widget)
{
    return widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

QRect availableArea(const QWidget *widget)
{
    const QScreen *screen = screenOf(widget);
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

// The entries of the opened list. One that fits on a line of the list as wide as the
// screen is drawn as the style draws entries; a longer one on as many lines as it needs.
class ComboBox::EntryDelegate : public QAbstractItemDelegate {
public:
    explicit EntryDelegate(ComboBox *box) : QAbstractItemDelegate(box), box_(box) {}

    // The style's own delegate, for the entries that fit.
    void setPlain(QAbstractItemDelegate *plain) { plain_ = plain; }
    // The widest text one line of the list holds.
    void setTextRoom(int room) { room_ = room; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QStringList lines = linesOf(option, index);
        if (lines.size() == 1 && plain_) {
            plain_->paint(painter, option, index);
            return;
        }
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        const int margin = itemTextMargin(box_);
        const int lineHeight = QFontMetrics(option.font).lineSpacing();
        QRect line(option.rect.left() + margin, option.rect.top() + margin, option.rect.width() - 2 * margin,
                   lineHeight);
        for (const QString &text : lines) {
            painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            line.translate(0, lineHeight);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QStringList lines = linesOf(option, index);
        if (lines.size() == 1 && plain_)
            return plain_->sizeHint(option, index);
        const int margin = itemTextMargin(box_);
        const QFontMetrics metrics(option.font);
        int widest = 0;
        for (const QString &text : lines)
            widest = std::max(widest, metrics.horizontalAdvance(text));
        return QSize(widest + 2 * margin, int(lines.size()) * metrics.lineSpacing() + 2 * margin);
    }

private:
    QStringList linesOf(const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (room_ <= 0 || QFontMetrics(option.font).horizontalAdvance(text) <= room_)
            return {text};
        return wrappedLines(text, option.font, room_);
    }

    ComboBox *box_;
    QPointer<QAbstractItemDelegate> plain_;
    int room_ = 0;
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
    // Qt makes the list as wide as its longest entry, at most as wide as the screen;
    // a longer entry wraps within that, clear of the frames and a scroll bar.
    int frames = 2 * list->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    if (const QWidget *popup = list->parentWidget()) {
        if (const auto *frame = qobject_cast<const QFrame *>(popup))
            frames += 2 * frame->frameWidth();
        if (const QLayout *layout = popup->layout())
            frames += layout->contentsMargins().left() + layout->contentsMargins().right();
    }
    entries_->setTextRoom(availableArea(this).width() - frames - widthForText(0));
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

QString ComboBox::shownText() const
{
    return StringGrid::shownText(fontMetrics(), currentText(), textRect().width());
}

bool ComboBox::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString whole = currentText();
        if (shownText() != whole) {
            // On lines no wider than half the screen, so that the tip never reaches past it.
            const QStringList lines = wrappedLines(whole, font(), availableArea(this).width() / 2);
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                               Qt::convertFromPlainText(lines.join(QLatin1Char('\n')), Qt::WhiteSpacePre), this);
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
