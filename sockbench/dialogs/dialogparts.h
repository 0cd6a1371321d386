#pragma once

#include <QString>

class QDialog;
class QLabel;
class QLineEdit;
class QWidget;

namespace platform {
class SkinButton;
}

// Building blocks shared by the five endpoint dialogs: cream forms with
// labels, one-line edits and skinned buttons. The controls are given the
// places of the design (at the default font); Arrange then puts them into a
// layout in that arrangement, so a larger font or scaling grows the dialog
// instead of making texts overlap, and the dialog's size comes from its
// contents, not from a guess at the window frame.
namespace dialogparts {

// Caption and cream background.
void SetUpDialog(QDialog* dialog, const QString& caption);
// Lays the dialog's controls out in rows and columns as their designed places
// show (rows by their top, a label left of its edit, the buttons in a row of
// their own) and fixes the dialog's size to what the layout needs. Call once,
// after every control was added.
void Arrange(QDialog* dialog);
QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, int x, int y);
QLineEdit* AddEdit(QWidget* parent, const char* name, const QString& text, int x, int y, int width);
platform::SkinButton* AddButton(QWidget* parent, const char* name, const QString& caption, int x,
                                int y, int width = 80, int height = 27);

// True when port (converted from edit's text) lies in 1..65535. Otherwise
// shows "端口号超出范围，请输入1到65535之间的端口号" and returns false; every edit of the dialog
// keeps its text as typed (the message's closing activates the dialog again, which would propose an
// address anew) and the edit gets the focus with its text selected. Port 0 would let the system
// pick a port and the others would be cut to their low 16 bits, so the endpoint would not be where
// it says.
bool PortInRange(QLineEdit* edit, int port);

} // namespace dialogparts
