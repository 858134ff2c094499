#pragma once

// The text table of the loss and latency report, as corvane-cli prints it.

#include "core/report_text.h"
#include "trace/trace_report.h"

namespace corvane {

// A header, one line per hop (the figures to one decimal), a note for a hop that answered
// from several nodes, then "Completed.", "Stopped." or the Error line of the failure.
void AppendReportTable(const TraceReport& report, ReportText& text);

}  // namespace corvane
