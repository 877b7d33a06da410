#pragma once
// The engine-side calls that record a diagnostic event or a lifecycle breadcrumb. Delivery
// into the profile's diagnostic queue is not wired in yet: until it is, each call goes to the
// sink installed with `set_report_sink` (tests install one to observe what was reported) and
// is otherwise dropped. Neither call ever fails its caller.

#include "diagnostics/diagnostic_event.hpp"

namespace vd::diagnostics {

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void report(DiagnosticCode code) = 0;
  virtual void state(StateChange state) = 0;
};

// Records one diagnostic event of `code` with an empty context and no frames.
void report(DiagnosticCode code);
// Records a state-change breadcrumb and returns the state.
StateChange state(StateChange state);

// Installs `sink` (or none, with nullptr) for the whole process; returns the previous one.
// The sink must outlive its installation.
ReportSink* set_report_sink(ReportSink* sink);

}  // namespace vd::diagnostics
