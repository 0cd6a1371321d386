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

// Shows the window maximised as the area's active window, and leaves the
// main window's focus in no other of the area's windows (activating the main
// window would bring that one forward): the focus goes back to where it was,
// or to this window when it was in another of the area's windows.
void ShowInFront(QMdiArea* area, QMdiSubWindow* window);

// Destroys a child window (or any window) as delete does, at once, unless
// windows have been destroyed for a while already in this pass of the event
// loop: then it is hidden at once and destroyed in a later pass, a few
// milliseconds' worth of windows per pass. So a thousand connections that
// end together do not freeze the program for the length of a thousand
// window destructions. Use on the user-interface thread only.
void DestroySubWindow(QWidget* window);

} // namespace platform
