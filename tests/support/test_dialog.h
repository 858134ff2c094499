#pragma once

// The dialog's side of the worker protocol, as a test plays it: a thread of its own takes
// each notification, records it with the report as it stood, and acknowledges it (or, when
// told, leaves it pending so that a Stop can find the worker waiting).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_channel.h"
#include "core/worker_thread.h"

namespace corvane::testing {

struct SeenNotification {
    unsigned wParam;
    std::u16string report;
};

class TestDialog {
public:
    explicit TestDialog(std::u16string host, bool acknowledge = true);
    ~TestDialog();

    std::shared_ptr<WorkerChannel> Channel() const { return m_channel; }
    std::shared_ptr<DialogShared> Shared() const { return m_shared; }

    // Starts routine on a worker thread with this dialog's channel.
    void Start(std::function<void(std::shared_ptr<WorkerChannel>)> routine);
    bool WaitForWorker(std::chrono::milliseconds limit);
    // Waits until n notifications have been seen.
    bool WaitForNotifications(std::size_t n, std::chrono::milliseconds limit);

    std::vector<SeenNotification> Seen();
    std::u16string Report();
    std::u16string Host();

private:
    void Run();

    std::shared_ptr<DialogShared> m_shared;
    std::shared_ptr<WorkerChannel> m_channel;
    bool m_acknowledge;
    std::unique_ptr<WorkerThread> m_worker;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<unsigned> m_pending;
    std::vector<SeenNotification> m_seen;
    bool m_closing = false;
    std::thread m_uiThread;
};

}  // namespace corvane::testing
