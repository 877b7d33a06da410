#pragma once
// The stand-in for the diagnostics ReportSink: keeps every diagnostic code and state change
// reported, in order, for the test to read. Any thread may report to it.

#include <algorithm>
#include <mutex>
#include <vector>

#include "diagnostics/report.hpp"

namespace vd::test {

class FakeReportSink final : public diagnostics::ReportSink {
 public:
  void report(diagnostics::DiagnosticCode code) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
  }
  void state(diagnostics::StateChange change) override {
    std::lock_guard lock(mutex_);
    states_.push_back(change);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    codes_.clear();
    states_.clear();
  }
  std::vector<diagnostics::DiagnosticCode> codes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  std::vector<diagnostics::StateChange> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // How many runtime exits were reported.
  int runtime_exits() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(codes_.begin(), codes_.end(), diagnostics::DiagnosticCode::RuntimeExit));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<diagnostics::DiagnosticCode> codes_;
  std::vector<diagnostics::StateChange> states_;
};

}  // namespace vd::test
