#pragma once
// Starts the program: the application object, the window, its end.

namespace TovaliApp {

// Exit codes: 0 normal end or another instance running, 1 settings unreadable,
// 2 the screenshot could not be saved.
int run(int argc, char *argv[]);

}  // namespace TovaliApp
