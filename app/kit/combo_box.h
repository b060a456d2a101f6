#pragma once
// The drop-down list of every window. It lists stored names, which may be of any
// length, so it asks its window for no more room than a name of ordinary length needs:
// a longer entry shows its start and "…" in the closed box, with the whole text as the
// box's tooltip, and whole in the opened list, on more lines where the screen is too
// narrow for it. Esc in the opened list closes the list, not the window.

#include <QComboBox>
#include <QPointer>

namespace kit {

class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget *parent = nullptr);

    // The most the box asks room for: an entry of this many Chinese characters. A box of
    // shorter entries is as wide as Qt makes it. The narrowest place is the order
    // editors' rows, which leave each of their boxes room for 17 at 800 pixels.
    static constexpr int widestAskedChars = 16;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

    // What the closed box shows of its current entry in its present width.
    QString shownText() const;
    // The lines the opened list shows the entry on (one where it fits).
    QStringList listedLines(int index) const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The width of the box for a text that wide.
    int widthForText(int textWidth) const;
    int boundedWidth(int width) const;
    QRect textRect() const;

    class ShownEntries;
    class EntryDelegate;
    class EscapeStaysInList;
    QPointer<EntryDelegate> entries_;
};

} // namespace kit
