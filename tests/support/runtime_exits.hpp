#pragma once
// Installs a report sink for its lifetime, to count the runtime-exit diagnostics reported
// meanwhile, and puts the previous sink back after.

#include "diagnostics/report.hpp"
#include "support/fake_report_sink.hpp"

namespace vd::test {

struct RuntimeExitScope {
  FakeReportSink sink;
  diagnostics::ReportSink* previous = diagnostics::set_report_sink(&sink);
  ~RuntimeExitScope() { diagnostics::set_report_sink(previous); }
  RuntimeExitScope() = default;
  RuntimeExitScope(const RuntimeExitScope&) = delete;
  RuntimeExitScope& operator=(const RuntimeExitScope&) = delete;
};

}  // namespace vd::test
