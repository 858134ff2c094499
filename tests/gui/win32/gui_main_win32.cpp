// The window tests on Windows: this thread is the user-interface thread for the whole run
// (the common controls, and the window that the workers' notifications are posted to).

#include <gtest/gtest.h>

#include "ui/win32/win32_application.h"

int main(int argc, char** argv) {
    corvane::ui::Win32UiThread uiThread;
    if (!uiThread.Ready()) {
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
