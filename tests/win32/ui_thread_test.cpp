// Tasks posted to the user-interface thread of a Win32 program: they run on that thread, in
// the order they came, when its loop dispatches their message; what is still queued when
// the thread's window goes is freed without running.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/win32/windows_headers.h"
#include "ui/framework.h"
#include "ui/win32/win32_application.h"

namespace corvane::ui {
namespace {

// Dispatches what the thread's queue holds now.
void DispatchWaiting() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

TEST(Win32UiThreadTest, TasksFromAnyThreadRunOnTheUiThreadInOrder) {
    Win32UiThread uiThread;
    ASSERT_TRUE(uiThread.Ready());
    const DWORD uiThreadId = ::GetCurrentThreadId();
    std::vector<int> ran;
    std::vector<DWORD> threads;
    PostToUiThread([&] { ran.push_back(1); threads.push_back(::GetCurrentThreadId()); });
    std::thread worker([&] {
        for (int i = 2; i <= 4; ++i) {
            PostToUiThread([&, i] { ran.push_back(i); threads.push_back(::GetCurrentThreadId()); });
        }
    });
    worker.join();
    EXPECT_TRUE(ran.empty()) << "a task runs only when the loop dispatches it";
    DispatchWaiting();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    for (DWORD thread : threads) {
        EXPECT_EQ(thread, uiThreadId);
    }
}

TEST(Win32UiThreadTest, TasksStillQueuedWhenTheThreadsWindowGoesAreFreedUnrun) {
    auto held = std::make_shared<int>(7);
    bool ran = false;
    {
        Win32UiThread uiThread;
        PostToUiThread([held, &ran] { ran = true; });
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1) << "the queued task and what it held are freed";
    DispatchWaiting();  // its message may still be in the thread's queue: it finds no task
    EXPECT_FALSE(ran);

    // With no user-interface thread, a post is dropped at once.
    PostToUiThread([held, &ran] { ran = true; });
    EXPECT_EQ(held.use_count(), 1);
    DispatchWaiting();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvane::ui
