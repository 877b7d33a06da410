#pragma once
// Engine-side recording of diagnostics: the process's diagnostics root (set once by `start`),
// attempts that carry the correlation ids of one operation and queue its failure, lifecycle
// breadcrumbs, and `report` for failures outside an attempt. Nothing here ever fails its
// caller; before `start` has run in the process nothing is recorded.
//
// A sink installed with `set_report_sink` also sees every report and state change (tests
// observe the recorder through it).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostic_event.hpp"

namespace vd::diagnostics {

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void report(DiagnosticCode code) = 0;
  virtual void state(StateChange state) = 0;
};

// Sets the process's diagnostics root unless one is set; true when this call set it.
bool set_root(const std::filesystem::path& root);
// The root set by `start`, if any.
const std::optional<std::filesystem::path>& root();

// Queues one event of `code` for the process's root, under the generation the settings hold now.
void report(DiagnosticCode code, std::optional<std::string> request_id = std::nullopt, std::vector<Frame> frames = {});
// Records a state-change breadcrumb (emptying the history when consent is off) and returns the state.
StateChange state(StateChange state);

// Installs `sink` (or none, with nullptr) for the whole process; returns the previous one.
// The sink must outlive its installation.
ReportSink* set_report_sink(ReportSink* sink);

// The attempt of one diagnosable operation. Whether it may record is decided once, when it is
// made: consent must hold and, when ZOZOVEZOR_OPERATION_GENERATION is set, name the current
// consent generation.
class DiagnosticAttempt {
 public:
  static DiagnosticAttempt at_root(const std::optional<std::filesystem::path>& root);
  // An attempt for the process's root.
  static DiagnosticAttempt make() { return at_root(diagnostics::root()); }

  // Queues one event of `code` when the attempt is active and has a root.
  void failed(DiagnosticCode code) const;
  // A copy carrying the recovery scope recorded in `directory` (a capture's request-state folder).
  DiagnosticAttempt capture(const std::filesystem::path& directory) const;

  bool active() const { return active_; }
  uint64_t generation() const { return generation_; }
  const std::optional<std::filesystem::path>& root_path() const { return root_; }
  const Correlation& correlation() const { return correlation_; }
  void set_invocation_id(std::optional<std::string> id) { correlation_.invocation_id = std::move(id); }

 private:
  bool active_ = false;
  uint64_t generation_ = 0;
  std::optional<std::filesystem::path> root_;
  Correlation correlation_;
};

// The attempt of one cloud request: if it is released while still pending, its failure is
// queued with its code and request id. The owning client clears `pending` for outcomes that
// are not to be reported.
class CloudAttempt {
 public:
  CloudAttempt(DiagnosticCode code, std::string request_id);
  ~CloudAttempt();
  CloudAttempt(CloudAttempt&& other) noexcept;
  CloudAttempt& operator=(CloudAttempt&&) = delete;
  CloudAttempt(const CloudAttempt&) = delete;
  CloudAttempt& operator=(const CloudAttempt&) = delete;

  DiagnosticAttempt attempt;
  std::string request_id;
  bool pending = true;
  DiagnosticCode code;
};

}  // namespace vd::diagnostics
