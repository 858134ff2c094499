#pragma once

// How a background worker (Ping, TraceRT) reaches the dialog that started it, and how the
// dialog stops it. The worker sees only this channel: the host text, the report under its
// lock, and a synchronous notification. A Stop takes effect at once: from then on the
// worker's edits of the report are refused, its notifications return without reaching
// the dialog, its waits in system calls end, and a notification that was already on its
// way is recognised as stale by the dialog. The dialog never waits for the worker.
//
// The dialog, the channel and the worker share ownership of what they all touch, so a
// worker that is still winding down after a Stop or a close never uses freed state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/report_text.h"
#include "sys/types.h"

namespace corvane {

// The dialog's members that workers use, behind one lock.
struct DialogShared {
    std::mutex mutex;
    std::u16string host;
    ReportText output;
};

class WorkerChannel : public std::enable_shared_from_this<WorkerChannel> {
public:
    // Hands a notification to the dialog's thread. It runs on the worker's thread and must
    // not wait for the dialog; the dialog answers with Acknowledge() once it has shown the
    // report (or the channel is stopped). The channel comes along so that the dialog can
    // tell a current notification from a stale one.
    using Deliver = std::function<void(const std::shared_ptr<WorkerChannel>& channel, unsigned wParam)>;

    // Channels live in shared pointers: the worker and the dialog both hold one. Null, with
    // the last error set, when the channel's cancel event cannot be created: a worker
    // without it could not be stopped in the middle of a wait, so none is started.
    static std::shared_ptr<WorkerChannel> Create(std::shared_ptr<DialogShared> shared, Deliver deliver);

private:
    struct ConstructionKey {};

public:
    // For Create alone; it reaches make_shared through the key.
    WorkerChannel(ConstructionKey, std::shared_ptr<DialogShared> shared, Deliver deliver, sys::HANDLE cancelEvent);
    ~WorkerChannel();
    WorkerChannel(const WorkerChannel&) = delete;
    WorkerChannel& operator=(const WorkerChannel&) = delete;

    // Worker side.

    // Normalises the dialog's host text in place and returns a copy for the run; nothing
    // once stopped.
    std::optional<std::u16string> TakeHost();
    // Runs edit on the report under its lock; false (and no edit) once stopped.
    bool EditReport(const std::function<void(ReportText&)>& edit);
    // The synchronous notification: returns when the dialog has acknowledged it, or at
    // once when the channel is (or becomes) stopped.
    void Notify(unsigned wParam);
    bool Stopped() const;
    // Waits for pause unless the channel is stopped meanwhile, which ends the wait at once;
    // false when stopped.
    bool PauseUnlessStopped(std::chrono::milliseconds pause);
    // The event that is set by Stop; the worker names it as its thread's cancel event.
    // Never null.
    sys::HANDLE CancelEvent() const { return m_cancelEvent; }

    // Dialog side.

    void Acknowledge();
    // Stops the run; finalEdit (may be empty) runs on the report under the same lock, so
    // no worker line can come after what it writes.
    void Stop(const std::function<void(ReportText&)>& finalEdit = {});

private:
    std::shared_ptr<DialogShared> m_shared;
    Deliver m_deliver;
    sys::HANDLE m_cancelEvent;

    std::mutex m_notifyMutex;
    std::condition_variable m_notifyChanged;
    std::uint64_t m_sent = 0;          // guarded by m_notifyMutex
    std::uint64_t m_acknowledged = 0;  // guarded by m_notifyMutex
    // Set under m_shared->mutex, so an edit holding that lock sees a Stop entirely before or
    // entirely after it; the notify lock is taken after setting it, so no waiter misses it.
    std::atomic<bool> m_stopped{false};
};

}  // namespace corvane
