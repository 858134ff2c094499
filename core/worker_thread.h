#pragma once

// A worker's thread, as the dialog holds it. The dialog never joins it on a Stop; closing
// the program gives a stopped worker a short time to end, and a worker that is still in a
// system call then is left to the end of the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

class WorkerThread {
public:
    // Starts routine on a new thread; null when no thread could be created.
    static std::unique_ptr<WorkerThread> Start(std::function<void()> routine);
    ~WorkerThread();  // detaches a thread that has not finished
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

    WorkerThread() = default;

    std::shared_ptr<State> m_state;
    struct Thread;
    std::unique_ptr<Thread> m_thread;
};

}  // namespace corvane
