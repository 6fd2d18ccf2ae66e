#pragma once

#include <functional>
#include <vector>

#include "app/main_window.h"

// The ways a person stops a run of the window while it is under way, for the window tests' tables
// of cases.
namespace tessaly::test {

struct WindowStop {
    const char* label;
    std::function<void(MainWindow&)> stop;
};

// Cancel, and closing the window: every run that shows the progress panel stops on both.
inline std::vector<WindowStop> CancelOrClose() {
    return {
        {"Cancel", [](MainWindow& f) { f.cancelButton->click(); }},
        {"closing the window", [](MainWindow& f) { f.close(); }},
    };
}

}  // namespace tessaly::test
