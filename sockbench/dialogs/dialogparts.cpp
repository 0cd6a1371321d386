/*
 * Builds dialogs in two steps. The Add functions place each control at fixed design coordinates,
 * and Arrange then reads those positions back, groups them into rows and hands the controls to a
 * grid layout. The coordinates are therefore input to Arrange rather than final positions, and a
 * control must be in place before Arrange runs. PortInRange stands apart from this: it checks a
 * number at input time and puts the edits back as they were after its message.
 */
#include "dialogs/dialogparts.h"

#include "platform/controls.h"
#include "platform/seams.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace dialogparts {

namespace {
// Only the starting height: once Arrange has installed the layout, the height follows the edit's
// size hint.
constexpr int kEditHeight = 21;
// Controls whose designed tops differ by less than this share a row.
constexpr int kRowTolerance = 12;
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
} // namespace

void SetUpDialog(QDialog* dialog, const QString& caption) {
    dialog->setWindowTitle(caption);
    QPalette colours = dialog->palette();
    // Changing one role in a copy of the dialog's palette leaves the other colours, such as text
    // and edit backgrounds, as they were.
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
    // The layout replaces the geometry set above, so the designed width survives only as this
    // minimum.
    edit->setMinimumWidth(width);
    return edit;
}

platform::SkinButton* AddButton(QWidget* parent, const char* name, const QString& caption, int x,
                                int y, int width, int height) {
    auto* button = new platform::SkinButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, width, height);
    // The designed size, or larger when a larger font needs it.
    button->setMinimumSize(width, height);
    // Keeps the layout from stretching the button into spare space.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Enter presses the button that has the focus; in an edit it presses the
    // dialog's default button ("确定").
    button->setAutoDefault(true);
    return button;
}

bool PortInRange(QLineEdit* edit, int port) {
    if (port >= kLowestPort && port <= kHighestPort)
        return true;
    // The edits may be deleted while the message is open, so they are held by guarded pointers and
    // tested before use.
    const QPointer<QLineEdit> refused(edit);
    std::vector<std::pair<QPointer<QLineEdit>, QString>> typed;
    // The texts must be copied before the message is shown, since closing it can change them.
    for (QLineEdit* each : edit->window()->findChildren<QLineEdit*>())
        typed.emplace_back(each, each->text());
    platform::ShowMessage(QStringLiteral("端口号超出范围，请输入1到65535之间的端口号"));
    for (const auto& [each, text] : typed) {
        if (each)
            each->setText(text);
    }
    if (refused) {
        refused->setFocus();
        refused->selectAll();
    }
    return false;
}

void Arrange(QDialog* dialog) {
    struct Placed {
        QWidget* widget;
        QRect designed;
    };
    std::vector<Placed> placed;
    // Positions are recorded before the layout exists, because the layout moves the controls. Only
    // direct children count; widgets nested inside a control stay with it.
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        placed.push_back({child, child->geometry()});
    if (placed.empty())
        return;
    // Stable, so controls with equal tops keep the order in which they were found.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.designed.y() < b.designed.y();
    });
    std::vector<std::vector<Placed>> rows;
    for (const Placed& item : placed) {
        // Measured from the row's topmost control, not from the previous one, so small steps
        // cannot add up. Tops 28 and 31 share a row (3 < 12), and 68 opens the next (40 >= 12).
        if (rows.empty() || item.designed.y() - rows.back().front().designed.y() >= kRowTolerance)
            rows.emplace_back();
        rows.back().push_back(item);
    }
    int left = std::numeric_limits<int>::max();
    for (const Placed& item : placed)
        left = std::min(left, item.designed.x());

    auto* grid = new QGridLayout(dialog);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setContentsMargins(left, rows.front().front().designed.y() - 4, left, 16);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(12);
    int rowIndex = 0;
    for (auto& row : rows) {
        // Rows were filled by top, so an edit at y 28 precedes its label at y 31. The button gaps
        // and the tab order below both need left-to-right order.
        std::sort(row.begin(), row.end(),
                  [](const Placed& a, const Placed& b) { return a.designed.x() < b.designed.x(); });
        const bool buttonsOnly = row.size() > 1 && std::all_of(row.begin(), row.end(), [](auto& i) {
                                     return qobject_cast<QPushButton*>(i.widget) != nullptr;
                                 });
        if (buttonsOnly) {
            // OK on the left, cancel on the right, as far apart as designed.
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            for (std::size_t i = 0; i < row.size(); ++i) {
                // QRect::right() is x + width - 1, hence the extra 1. Buttons 80 wide at x 40 and
                // 150 give 150 - 119 - 1 = 30 pixels between them.
                if (i > 0)
                    buttons->addSpacing(row[i].designed.x() - row[i - 1].designed.right() - 1);
                buttons->addWidget(row[i].widget);
            }
            buttons->addStretch(1);
            // An empty row of at least 4 pixels sets the buttons apart from the controls above; it
            // is left out when the buttons come first.
            if (rowIndex > 0)
                grid->setRowMinimumHeight(rowIndex++, 4);
            grid->addLayout(buttons, rowIndex++, 0, 1, 2);
            continue;
        }
        for (const Placed& item : row) {
            const bool label = qobject_cast<QLabel*>(item.widget) != nullptr;
            // Labels go to column 0 and everything else to column 1, including a button alone in
            // its row. Two controls of the same kind in one row would share a cell.
            grid->addWidget(item.widget, rowIndex, label ? 0 : 1, Qt::AlignLeft | Qt::AlignVCenter);
        }
        ++rowIndex;
    }
    // Tab walks the controls in the order they appear: by row, then left to
    // right.
    QWidget* previous = nullptr;
    for (const auto& row : rows) {
        for (const Placed& item : row) {
            if (!(item.widget->focusPolicy() & Qt::TabFocus))
                continue;
            if (previous)
                QWidget::setTabOrder(previous, item.widget);
            previous = item.widget;
        }
    }
}

} // namespace dialogparts
