#pragma once

#include <QIcon>

// How the program fits into the desktop it runs on: Qt's own texts in Chinese
// and the program's icon on every window.
namespace platform {

// Loads Qt's own Chinese translation (qtbase_zh_CN: the system menus of the
// data windows, the edits' context menus, the message boxes' buttons) into the
// application, whatever the system's locale, so that they read 还原, 复制,
// 确定 and so on beside the program's own Chinese texts. Loading again does
// nothing. Returns false when the translation is not installed (the texts
// then stay English).
bool LoadQtChineseTranslation();

// The program's icon, drawn from the same picture as the desktop entry's.
QIcon ProgramIcon();

// Everything above for a running application: the translation, and the icon
// as the application's window icon, which every window without an icon of its
// own (the main window, the dialogs, the message boxes) shows. The style's
// title-bar icons are made once for all child windows.
void SetUpDesktop();

} // namespace platform
