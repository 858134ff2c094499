#pragma once

// The Ping worker: five echoes to the host of the last Resolve, a line and a notification
// after each, then the statistics and "Completed.".

#include <memory>

#include "core/worker_channel.h"

namespace corvane {

// The fixed parameters of a run.
inline constexpr int kPingEchoes = 5;
inline constexpr sys::BYTE kPingTtl = 10;
inline constexpr sys::DWORD kPingTimeoutMs = 5000;
inline constexpr sys::WORD kPingPayloadBytes = 32;

// What a finished run counted, for callers that act on the outcome.
struct PingSummary {
    int replies = 0;
};

// The worker's routine. It reads and writes the dialog's state only through the channel,
// and after a Stop it changes nothing and notifies nothing. summary (may be null) is
// written before the final notification.
void PingThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<PingSummary> summary = nullptr);

}  // namespace corvane
