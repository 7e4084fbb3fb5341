#pragma once
// Starts the program: the application object, the window, its end.

namespace TovaliApp {

// Environment: TOVALI_SCREENSHOT=FILE saves a picture of the window once the first
// request is on display, then ends; TOVALI_QUIT_ON_FIRST_REQUEST ends at that moment
// (printing the time since start to stderr), for the start-up bench; TOVALI_UNATTENDED
// (implied by TOVALI_SCREENSHOT) answers a message box at start-up with OK (its text
// also goes to stderr), so that a run without a person cannot hang.
// Exit codes: 0 normal end or another instance running, 1 settings unreadable,
// 2 the screenshot could not be saved.
int run(int argc, char *argv[]);

// Qt's own texts (the buttons of message boxes, the file dialog) in the system's language, from
// Qt's translations folder; before any dialog is made. False when none is there for it.
bool LoadQtTranslations();

// After the application is made, before the web engine starts: when assistive technology is on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON,
// or the accessibility bus says a screen reader runs), the pages' content is given to it too.
void PrepareRendererAccessibility();

}  // namespace TovaliApp
