#include "core/worker_thread.h"

#include <system_error>
#include <thread>

namespace corvane {

struct WorkerThread::Thread {
    std::thread thread;
};

std::unique_ptr<WorkerThread> WorkerThread::Start(std::function<void()> routine) {
    std::unique_ptr<WorkerThread> worker(new WorkerThread);
    worker->m_state = std::make_shared<State>();
    worker->m_thread = std::make_unique<Thread>();
    try {
        worker->m_thread->thread = std::thread([state = worker->m_state, routine = std::move(routine)] {
            routine();
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
            }
            state->changed.notify_all();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return worker;
}

WorkerThread::~WorkerThread() {
    if (m_thread && m_thread->thread.joinable()) {
        if (Finished()) {
            m_thread->thread.join();
        } else {
            m_thread->thread.detach();
        }
    }
}

bool WorkerThread::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [&] { return m_state->finished; });
}

bool WorkerThread::Finished() {
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

}  // namespace corvane
