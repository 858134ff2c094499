#include "core/worker_thread.h"

#include "sys/sync.h"
#include "sys/thread.h"

namespace corvane {

// What the new thread takes over: the routine, and the state through which it tells that
// the routine has returned.
struct WorkerThread::Startup {
    std::shared_ptr<State> state;
    std::function<void()> routine;
};

sys::DWORD WorkerThread::Run(void* startup) {
    std::unique_ptr<Startup> taken(static_cast<Startup*>(startup));
    taken->routine();
    // The routine, and whatever it holds of the dialog, goes before the end is told: once a
    // worker is finished it holds nothing but this state.
    const std::shared_ptr<State> state = std::move(taken->state);
    taken.reset();
    {
        std::lock_guard lock(state->mutex);
        state->finished = true;
    }
    state->changed.notify_all();
    return 0;
}

std::unique_ptr<WorkerThread> WorkerThread::Start(std::function<void()> routine) {
    auto state = std::make_shared<State>();
    auto startup = std::make_unique<Startup>(Startup{state, std::move(routine)});
    const sys::HANDLE handle = sys::CreateThread(nullptr, 0, &Run, startup.get(), 0, nullptr);
    if (handle == nullptr) {
        return nullptr;
    }
    startup.release();  // the new thread's now
    std::unique_ptr<WorkerThread> worker(new WorkerThread);
    worker->m_state = std::move(state);
    worker->m_handle = handle;
    return worker;
}

WorkerThread::~WorkerThread() {
    sys::CloseHandle(m_handle);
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
