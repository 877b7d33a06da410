#pragma once
// What the agent shows: the menu-language table, the title and icon chosen for a recorder
// status, the storage and summary texts, the per-source lines, the status-bar button texts
// taken from the parent application's Info.plist, and the draft lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/bundle/info_plist.hpp"

namespace agent {

// The English text of a Japanese menu text when `english` is set and the table has it;
// otherwise the text unchanged.
std::string localized(std::string_view text, bool english);
// Whether a published title, in either menu language, says the agent gave up starting the
// recorder (its detail then says why).
bool isStartFailureTitle(std::string_view title);
// The table's rows (Japanese, English), in table order.
const std::vector<std::pair<std::string_view, std::string_view>>& languageTable();

struct RecordingPresentation {
  std::string title;  // Japanese form
  std::string icon;

  // `sources` are the status answer's source objects; other values count as problems.
  static RecordingPresentation resolve(std::string_view state, const vd::json::Array& sources,
                                       bool configurationError);
  static std::string storageUsage(double usedBytes, std::optional<std::uint64_t> maxBytes);
  bool operator==(const RecordingPresentation&) const = default;
};

// "Sources a/n · <storage> · <configuration>" (or its Japanese form) of a status object.
std::string summaryLine(const vd::json::Value& status, bool english);
// One line per source status object, in answer order. Times are shown in the local zone.
std::vector<std::string> sourceLines(const vd::json::Array& sources, bool english);
// A time of day in the medium style of ja_JP or en_US.
std::string mediumTime(double unixSeconds, bool english);

// Texts from the parent application's Info.plist (empty when it cannot be read).
std::string environmentLabel(const vd::platform::InfoPlist& info);
std::string appIdentifier(const vd::platform::InfoPlist& info);
std::string buildDescription(const vd::platform::InfoPlist& info);

// The status-bar button for a publication: its title, whether it shows the recording image,
// its accessibility label and its tooltip. `title` is already translated.
struct ButtonText {
  std::string title;
  bool recordingImage = false;
  std::string accessibility;
  std::string tooltip;
};
ButtonText buttonText(const std::string& label, const std::string& build, const std::string& parentApp,
                      const std::string& icon, const std::string& title);

// Draft lines: the state's label, the status line, the toggle item's title, and the address
// of the drafts view for a profile identifier.
std::string draftStateLabel(std::string_view state, bool english);
std::string draftStatusTitle(std::string_view state, const vd::json::Value* latestCompletedMs, bool english);
std::string draftToggleTitle(bool enabled, bool english);
std::string draftsAddress(std::string_view profileIdentifier);

}  // namespace agent
