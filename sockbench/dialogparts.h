#pragma once

#include <QString>

class QDialog;
class QLabel;
class QLineEdit;
class QWidget;

namespace platform {
class SkinButton;
}

// Building blocks shared by the five endpoint dialogs: fixed-size cream forms
// with labels, one-line edits and skinned buttons at fixed places.
namespace dialogparts {

// Caption, cream background and a fixed size; width and height are the
// window's outer size, frame included.
void SetUpDialog(QDialog* dialog, const QString& caption, int width, int height);
QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, int x, int y);
QLineEdit* AddEdit(QWidget* parent, const char* name, const QString& text, int x, int y, int width);
platform::SkinButton* AddButton(QWidget* parent, const char* name, const QString& caption, int x,
                                int y, int width = 80, int height = 27);

} // namespace dialogparts
