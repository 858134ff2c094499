#pragma once

// The reverse names of a loss and latency report: one look-up per answering node, each on a
// thread of its own and with a deadline from its start, so a slow name server never holds up
// an echo.
//
// A look-up cannot be cut short, so its thread may outlive the run. What such a thread
// shares with the run holds nothing of the system layer: the run keeps the threads' handles
// and closes them itself, and once it has abandoned the look-ups (Abandon, or the end of
// this object) a look-up that comes back reaches neither the system layer nor this object.
// A pending look-up is therefore safe to leave behind at the end of the process, whichever
// way the run ended.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/worker_thread.h"
#include "sys/types.h"

namespace corvane {

class ReportNames {
public:
    explicit ReportNames(sys::DWORD deadlineMs);
    ~ReportNames();
    ReportNames(const ReportNames&) = delete;
    ReportNames& operator=(const ReportNames&) = delete;

    // Starts the look-up of a node's name, once per node and for a bounded number of nodes.
    // Safe from any thread; does nothing once abandoned.
    void LookUp(const IpAddress& address);
    // Waits for the names still coming, each until its deadline, or until stopped() is true.
    void AwaitDue(const std::function<bool()>& stopped);
    // The node's name when it came in time and is not empty.
    std::optional<std::u16string> NameOf(const IpAddress& address) const;
    // Gives up on the look-ups still pending (see above) and closes the handles of every
    // look-up thread, on the calling thread.
    void Abandon();

private:
    struct Book;

    std::shared_ptr<Book> m_book;  // shared with the look-up threads
    std::mutex m_threadsMutex;
    std::vector<std::unique_ptr<WorkerThread>> m_threads;
};

}  // namespace corvane
