#pragma once

// The user-interface thread of a Win32 program: what it needs before any dialog runs.

namespace corvane::ui {

// While an instance lives, the thread that made it is the user-interface thread: the
// common controls are initialised, and a message-only window receives the tasks that
// PostToUiThread() hands over, which run when that thread's message loop (a dialog's or
// the caller's own) dispatches them. Tasks still queued when it goes are freed unrun.
class Win32UiThread {
public:
    Win32UiThread();
    ~Win32UiThread();
    Win32UiThread(const Win32UiThread&) = delete;
    Win32UiThread& operator=(const Win32UiThread&) = delete;

    // False when the message-only window could not be made; posts then do nothing.
    bool Ready() const;
};

}  // namespace corvane::ui
