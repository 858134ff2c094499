#pragma once

// The text table of the loss and latency report, as corvane-cli prints it.

#include <optional>
#include <vector>

#include "core/report_text.h"
#include "trace/trace_report.h"

namespace corvane {

// Each hop's Path%: the loss on the path up to it (trace/path_loss.h), none for a hop that
// was sent nothing yet; as the table shows it and the JSON carries it.
std::vector<std::optional<double>> PathLossOf(const std::vector<ReportHop>& hops);

// A header, one line per hop (Loss% and Path% to one decimal, the times to two), a note for
// a hop that answered from several nodes, then "Completed.", "Stopped." or the Error line
// of the failure.
void AppendReportTable(const TraceReport& report, ReportText& text);

}  // namespace corvane
