#pragma once
// When and how a speaker's person summary is regenerated. `tick` walks the registered
// speakers that are due; `update` regenerates one under the daily-limit lock and the person's
// lock, with a 15-minute lease, and records the outcome in the person's state. Generation
// gathers the speaker's utterances from saved conversations, cuts them into conversation-local
// units, generates each through a content-keyed cache (at most 5 new requests per update) and
// reduces the partial summaries.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adapters/speaker_summary/cloud_generator.hpp"
#include "adapters/speaker_summary/store.hpp"

namespace vd::adapters::speaker_summary {

inline constexpr const char* kReadFailed = "person_summary_read_failed";
inline constexpr const char* kPending = "person_summary_pending";
inline constexpr const char* kSourceChanged = "person_summary_source_changed";

// The speaker's utterances in saved conversations (oldest conversation first, transcript
// order within one), each with its neighbours as context.
Result<std::vector<usecase::speaker_summary::Evidence>, Error> material(const Roots& roots,
                                                                        const std::string& speaker_id);

// The generator handed to the summary steps: answers from the person's cache file when it
// holds valid items for the same input, and otherwise asks the cloud, at most 5 times per
// instance. Every new answer is written to the cache at once.
class CachedGenerator final : public usecase::speaker_summary::Generator {
 public:
  // Reads the cache file (a missing file is an empty cache).
  static Result<CachedGenerator, Error> open(const Roots& roots, std::filesystem::path cache_path,
                                             usecase::speaker_summary::Generator& cloud, const std::string& language,
                                             const std::string& policy);

  Result<std::string, Error> policy() override { return cloud_->policy(); }
  Result<usecase::speaker_summary::Summary, Error> generate(const std::string& input) override;

  Result<void, Error> persist() const;
  // Drops the entries this instance did not use, then persists.
  Result<void, Error> prune();

  std::size_t new_requests() const { return new_requests_; }

 private:
  CachedGenerator(Roots roots, std::filesystem::path path, usecase::speaker_summary::Generator& cloud, std::string ns)
      : roots_(std::move(roots)), path_(std::move(path)), cloud_(&cloud), namespace_(std::move(ns)) {}

  Roots roots_;
  std::filesystem::path path_;
  usecase::speaker_summary::Generator* cloud_;
  std::string namespace_;
  std::map<std::string, std::vector<usecase::speaker_summary::Item>> cache_;
  std::set<std::string> used_;
  std::size_t new_requests_ = 0;
};

// Regenerates one speaker's summary when it is due (or, with force, at once) and the daily
// limit allows; generation failures are recorded in the returned state, not returned.
Result<State, Error> update(const Roots& roots, const std::string& speaker_id, bool force);

// The speaker's state for display: the current opt-in, whether an update holds the person's
// lock, and whether the stored summary still matches the conversations. Nothing is saved.
Result<State, Error> read(const Roots& roots, const std::string& speaker_id);

// Updates the due speakers, earliest check first, until the daily limit stops it.
Result<void, Error> tick(const Roots& roots);

}  // namespace vd::adapters::speaker_summary
