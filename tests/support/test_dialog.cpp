#include "tests/support/test_dialog.h"

namespace corvane::testing {

TestDialog::TestDialog(std::u16string host, bool acknowledge)
    : m_shared(std::make_shared<DialogShared>())
    , m_acknowledge(acknowledge) {
    m_shared->host = std::move(host);
    m_channel = WorkerChannel::Create(m_shared, [this](const std::shared_ptr<WorkerChannel>&, unsigned wParam) {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(wParam);
        }
        m_changed.notify_all();
    });
    m_uiThread = std::thread([this] { Run(); });
}

TestDialog::~TestDialog() {
    m_channel->Stop();
    if (m_worker) {
        m_worker->WaitFor(std::chrono::seconds(10));
    }
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    m_uiThread.join();
}

void TestDialog::Start(std::function<void(std::shared_ptr<WorkerChannel>)> routine) {
    m_worker = WorkerThread::Start([channel = m_channel, routine = std::move(routine)] { routine(channel); });
}

bool TestDialog::WaitForWorker(std::chrono::milliseconds limit) {
    return m_worker && m_worker->WaitFor(limit);
}

bool TestDialog::WaitForNotifications(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_seen.size() >= n; });
}

std::vector<SeenNotification> TestDialog::Seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::u16string TestDialog::Report() {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->output.Text();
}

std::u16string TestDialog::Host() {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->host;
}

void TestDialog::Run() {
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closing || !m_pending.empty(); });
        if (m_pending.empty()) {
            return;
        }
        const unsigned wParam = m_pending.front();
        m_pending.pop_front();
        lock.unlock();
        SeenNotification seen{wParam, Report()};
        lock.lock();
        m_seen.push_back(seen);
        lock.unlock();
        m_changed.notify_all();
        if (m_acknowledge) {
            m_channel->Acknowledge();
        }
    }
}

}  // namespace corvane::testing
