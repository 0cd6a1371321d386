#include "dialogparts.h"

#include "platform/controls.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

namespace dialogparts {

namespace {
// Room the window frame and title bar take from the outer size.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 34;
constexpr int kEditHeight = 21;
} // namespace

void SetUpDialog(QDialog* dialog, const QString& caption, int width, int height) {
    dialog->setWindowTitle(caption);
    dialog->setFixedSize(width - kFrameWidth, height - kFrameHeight);
    QPalette colours = dialog->palette();
    colours.setColor(QPalette::Window, QColor(255, 251, 240));
    dialog->setPalette(colours);
    dialog->setAutoFillBackground(true);
}

QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLineEdit* AddEdit(QWidget* parent, const char* name, const QString& text, int x, int y,
                   int width) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(x, y, width, kEditHeight);
    return edit;
}

platform::SkinButton* AddButton(QWidget* parent, const char* name, const QString& caption, int x,
                                int y, int width, int height) {
    auto* button = new platform::SkinButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, width, height);
    // Enter confirms the dialog (its OK button is the default); no other
    // button reacts to it.
    button->setAutoDefault(false);
    return button;
}

} // namespace dialogparts
