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

} // namespace dialogparts
