#pragma once

class QMdiArea;
class QMdiSubWindow;
class QWidget;

namespace platform {

// Adds the widget to the area in a new child window, as
// QMdiArea::addSubWindow(widget) does: stacked above every other window
// except those that stay on top, with the frame's usual flags and system
// menu. Costs the same however many windows are open (see the definition).
QMdiSubWindow* AddSubWindow(QMdiArea* area, QWidget* widget);

} // namespace platform
