#pragma once
// Counts the runtime-exit diagnostics reported while it is the process's report sink.

#include "diagnostics/report.hpp"

namespace vd::test {

class RuntimeExitCounter : public diagnostics::ReportSink {
 public:
  void report(diagnostics::DiagnosticCode code) override {
    if (code == diagnostics::DiagnosticCode::RuntimeExit) ++runtime_exits;
  }
  void state(diagnostics::StateChange) override {}
  int runtime_exits = 0;
};

// Installs a counter for its lifetime and puts the previous sink back after.
struct RuntimeExitScope {
  RuntimeExitCounter sink;
  diagnostics::ReportSink* previous = diagnostics::set_report_sink(&sink);
  ~RuntimeExitScope() { diagnostics::set_report_sink(previous); }
  RuntimeExitScope() = default;
  RuntimeExitScope(const RuntimeExitScope&) = delete;
  RuntimeExitScope& operator=(const RuntimeExitScope&) = delete;
};

}  // namespace vd::test
