#pragma once
// The performance trace writer: one JSON-lines file per process under <profile>/performance,
// written only while the profile's diagnostics consent holds. Every line is compact JSON with
// keys in ascending byte order. A trace holds at most 20000 lines and 4 MiB; once a limit is
// reached its last line says "truncated" and nothing more is written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/performance.hpp"
#include "common/files.hpp"
#include "common/result.hpp"
#include "diagnostics/execution.hpp"

namespace vd::performance {

inline constexpr uint64_t kMaxTraceLines = 20000;
inline constexpr uint64_t kMaxTraceBytes = 4194304;
// Events stop short of the byte limit so that the truncation line always fits.
inline constexpr uint64_t kEventByteBudget = kMaxTraceBytes - 512;

// Drops each of the eight hash fields whose value is not 64 hexadecimal digits.
void drop_invalid_hashes(Fields& fields);

class FileRecorder final : public Recorder {
 public:
  // Creates the trace of this process under root/performance. Null when diagnostics consent
  // is absent (or, with `check_generation`, carries another generation than `generation`).
  static Result<std::shared_ptr<FileRecorder>, FileError> create_expected(const std::filesystem::path& root,
                                                                           bool check_generation,
                                                                           uint64_t generation);

  ~FileRecorder() override;
  FileRecorder(const FileRecorder&) = delete;
  FileRecorder& operator=(const FileRecorder&) = delete;

  uint64_t begin(Stage stage, std::optional<uint64_t> parent, std::vector<uint64_t> dependencies,
                 Fields fields) override;
  void end(uint64_t id, Outcome outcome) override;
  void metadata(uint64_t id, Fields fields) override;

  // One delivery pass after the command that sends at most one queued event.
  void flush_diagnostics();

  uint64_t generation() const { return generation_; }

 private:
  FileRecorder(std::filesystem::path root, std::chrono::steady_clock::time_point anchor, uint64_t generation,
               int fd, uint64_t bytes);

  uint64_t offset_us() const;
  void emit(json::Object event, const Fields* fields);
  // Runs `change` on the live execution summary while consent holds; otherwise restarts it.
  template <class F>
  std::optional<diagnostics::Execution> with_execution(F&& change);

  std::filesystem::path root_;
  std::chrono::steady_clock::time_point anchor_;
  uint64_t generation_ = 0;

  struct Writer {
    uint64_t bytes = 0;
    uint64_t lines = 2;
    uint64_t next_span_id = 1;
    int fd = -1;  // the trace file, exclusively locked for the recorder's life
    bool stopped = false;
  };
  std::mutex writer_mutex_;
  Writer writer_;
  std::mutex execution_mutex_;
  diagnostics::Execution execution_;
};

// Decides whether this process traces: only with a configuration file named "settings.json",
// and, when ZOZOVEZOR_OPERATION_GENERATION is set, only under that consent generation.
// Null when the process does not trace.
Result<std::shared_ptr<FileRecorder>, FileError> process_recorder(const std::filesystem::path& config_path);

// ZOZOVEZOR_OPERATION_GENERATION's value: an optional "+" then decimal digits, within 64 bits.
std::optional<uint64_t> parse_generation(std::string_view text);

}  // namespace vd::performance
