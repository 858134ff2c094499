#pragma once

// A worker's thread, as the dialog holds it. The dialog never joins it on a Stop; closing
// the program gives a stopped worker a short time to end, and a worker that is still in a
// system call then is left to the end of the process. The thread is started through the
// system layer (sys::CreateThread), like every other system facility of the program.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "sys/types.h"

namespace corvane {

class WorkerThread {
public:
    // Starts routine on a new thread; null, with the last error set, when no thread could
    // be created.
    static std::unique_ptr<WorkerThread> Start(std::function<void()> routine);
    ~WorkerThread();  // closes the thread's handle; a thread that has not finished runs on
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // True when the routine has returned within the time.
    bool WaitFor(std::chrono::milliseconds limit);
    bool Finished();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
    };
    struct Startup;

    WorkerThread() = default;
    static sys::DWORD Run(void* startup);

    std::shared_ptr<State> m_state;
    sys::HANDLE m_handle = nullptr;
};

}  // namespace corvane
