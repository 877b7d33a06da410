#include "diagnostics/report.hpp"

#include <atomic>

namespace vd::diagnostics {

namespace {
std::atomic<ReportSink*> g_sink{nullptr};
}  // namespace

void report(DiagnosticCode code) {
  if (ReportSink* sink = g_sink.load()) sink->report(code);
}

StateChange state(StateChange change) {
  if (ReportSink* sink = g_sink.load()) sink->state(change);
  return change;
}

ReportSink* set_report_sink(ReportSink* sink) { return g_sink.exchange(sink); }

}  // namespace vd::diagnostics
