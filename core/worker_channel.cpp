#include "core/worker_channel.h"

#include "core/host_name.h"
#include "sys/sync.h"

namespace corvane {

std::shared_ptr<WorkerChannel> WorkerChannel::Create(std::shared_ptr<DialogShared> shared, Deliver deliver) {
    sys::HANDLE cancelEvent = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    if (cancelEvent == nullptr) {
        return nullptr;
    }
    return std::make_shared<WorkerChannel>(ConstructionKey{}, std::move(shared), std::move(deliver), cancelEvent);
}

WorkerChannel::WorkerChannel(ConstructionKey, std::shared_ptr<DialogShared> shared, Deliver deliver,
                             sys::HANDLE cancelEvent)
    : m_shared(std::move(shared))
    , m_deliver(std::move(deliver))
    , m_cancelEvent(cancelEvent) {
}

WorkerChannel::~WorkerChannel() {
    sys::CloseHandle(m_cancelEvent);
}

bool WorkerChannel::Stopped() const {
    return m_stopped.load();
}

std::optional<std::u16string> WorkerChannel::TakeHost() {
    std::lock_guard lock(m_shared->mutex);
    if (Stopped()) {
        return std::nullopt;
    }
    NormalizeHostName(m_shared->host);
    return m_shared->host;
}

bool WorkerChannel::EditReport(const std::function<void(ReportText&)>& edit) {
    std::lock_guard lock(m_shared->mutex);
    if (Stopped()) {
        return false;
    }
    edit(m_shared->output);
    return true;
}

void WorkerChannel::Notify(unsigned wParam) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(m_notifyMutex);
        if (Stopped()) {
            return;
        }
        ticket = ++m_sent;
    }
    m_deliver(shared_from_this(), wParam);
    std::unique_lock lock(m_notifyMutex);
    m_notifyChanged.wait(lock, [&] { return m_acknowledged >= ticket || Stopped(); });
}

void WorkerChannel::Acknowledge() {
    {
        std::lock_guard lock(m_notifyMutex);
        ++m_acknowledged;
    }
    m_notifyChanged.notify_all();
}

bool WorkerChannel::PauseUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_notifyMutex);
    return !m_notifyChanged.wait_for(lock, pause, [this] { return m_stopped.load(); });
}

void WorkerChannel::Stop(const std::function<void(ReportText&)>& finalEdit) {
    {
        std::lock_guard lock(m_shared->mutex);
        m_stopped.store(true);
        if (finalEdit) {
            finalEdit(m_shared->output);
        }
    }
    sys::SetEvent(m_cancelEvent);
    {
        // Taking the lock orders the flag before the waiter's next look at it.
        std::lock_guard lock(m_notifyMutex);
    }
    m_notifyChanged.notify_all();
}

}  // namespace corvane
