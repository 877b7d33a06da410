#pragma once
// The stand-in for the retry's TranscriptionRetryRuntime: builds the test's `transcriber` for
// every plan unless told to fail, keeps each plan and folder, the configured language and
// keywords (the capture configuration carries them, with the model "model"), and each failed
// attempt reported.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/usecase/transcription_retry.hpp"

namespace vd::test {

class FakeRetryRuntime : public usecase::TranscriptionRetryRuntime {
 public:
  std::shared_ptr<ports::Transcriber> transcriber;
  ports::TranscriptionLanguage language = ports::TranscriptionLanguage::of("ja");
  std::vector<std::string> keywords{"configured"};
  std::vector<usecase::RetrySourcePlan> builds;
  std::vector<std::filesystem::path> directories;
  std::optional<std::string> build_error;
  std::vector<std::string> failed_attempts;

  void configure_source(const ports::TranscriptionLanguage& l, const std::vector<domain::TranscriptionKeyword>& k) override {
    language = l;
    keywords.clear();
    for (const auto& keyword : k) keywords.push_back(keyword.text());
  }
  Result<usecase::RetryTranscriberBuild, std::string> build(const usecase::RetrySourcePlan& plan,
                                                            const std::filesystem::path& dir) override {
    builds.push_back(plan);
    directories.push_back(dir);
    if (build_error) return fail(*build_error);
    return usecase::RetryTranscriberBuild{transcriber, {}};
  }
  usecase::CaptureConfig capture_config(const usecase::RetrySourcePlan&) const override {
    usecase::CaptureConfig c;
    c.language = language;
    c.keywords = keywords;
    c.model = "model";
    return c;
  }
  void report_failed_attempt(const std::string& m) override { failed_attempts.push_back(m); }
};

}  // namespace vd::test
