#pragma once
// The shared modal boxes: a notice with one button, a yes/no question and a
// one-line input. Each box is created for the call, owned by the given window and
// freed before the call returns.

#include <QString>

class QWidget;

// A message with the one button "確定"; returns when the box is closed.
void showNotice(const QString &message, QWidget *owner = nullptr);

// A question with 是 F10 and 否 F12, the focus on 否; true only for 是.
bool askYesNo(const QString &question, QWidget *owner = nullptr);

// A prompt and a one-line field holding text. On 確定 (or Enter with a non-blank
// text) text becomes the field's text as typed and the answer is true; on any other
// close text is left as it was.
bool askText(const QString &prompt, QString &text, QWidget *owner = nullptr,
             bool allowEmpty = false);

class QDialog;
// The message or prompt a box shows (for tests answering boxes); empty for other windows.
QString boxMessage(const QDialog &dialog);
