#pragma once
// The stand-in for the TranscriptionRunTitleStore port: keeps each title it was given and refuses
// an empty one as the library does; otherwise answers `failure` when set.

#include <optional>
#include <string>
#include <vector>

#include "application/ports/transcription_run_store.hpp"

namespace vd::test {

class FakeTitleStore : public ports::TranscriptionRunTitleStore {
 public:
  std::vector<std::string> received;
  std::optional<ports::TranscriptionRunTitleStoreError> failure;
  Result<void, ports::TranscriptionRunTitleStoreError> rename_title(const std::string&,
                                                                    const std::string& title) override {
    received.push_back(title);
    if (title.empty()) return fail(ports::TranscriptionRunTitleStoreError{
        ports::TranscriptionRunTitleStoreError::Kind::EmptyTitle, {}});
    if (failure) return fail(*failure);
    return {};
  }
};

}  // namespace vd::test
