#pragma once

#include <functional>

namespace corvane {

class MainWindow;

// Builds the application and its one window and runs the event loop. `afterShow`, when given,
// is called once the window is shown (the screenshot tool drives the window through it).
int runCorvane(int argc, char** argv, const std::function<void(MainWindow&)>& afterShow = {});

} // namespace corvane
