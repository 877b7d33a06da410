#include "bootstrap/speaker_library.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vd::bootstrap {
namespace {

namespace fs = std::filesystem;

// The embedding file as stored: "speaker_name" is accepted for "speaker_id", other keys
// are ignored.
struct StoredEmbedding {
  std::string speaker_id;
  std::string model;
  std::vector<float> vector;
};

const json::RecordDesc& json_describe(json::Tag<StoredEmbedding>) {
  static const auto d = json::record<StoredEmbedding>(
      "KnownSpeakerEmbedding", json::Unknown::Ignore,
      {
          json::field<&StoredEmbedding::speaker_id>("speaker_id", {.aliases = {"speaker_name"}}),
          json::field<&StoredEmbedding::model>("model"),
          json::field<&StoredEmbedding::vector>("vector"),
      });
  return d;
}

SpeakerStoreError error(std::string_view prefix, std::string_view detail) {
  return SpeakerStoreError{std::string(prefix) + std::string(detail)};
}

// "UNKNOWN_" and a decimal number from 1 to 2^64 - 1, optionally led by "+".
bool is_unknown_label(std::string_view id) {
  constexpr std::string_view kPrefix = "UNKNOWN_";
  if (id.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view digits = id.substr(kPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && value >= 1;
}

}  // namespace

Result<void, SpeakerStoreError> validate_speaker_id(const std::string& id) {
  const bool ok = !id.empty() && trim_white_space(id) == id && id != "." && id != ".." &&
                  id.find('/') == std::string::npos && id.find('\0') == std::string::npos && id != "UNKNOWN" &&
                  !is_unknown_label(id);
  if (!ok) return fail(error("invalid speaker ID: ", id));
  return {};
}

SpeakerStore SpeakerStore::open(const fs::path& storage_root, const fs::path& audio_root) {
  return SpeakerStore(storage_root / "speakers", audio_root / "speakers");
}

Result<std::vector<std::string>, SpeakerStoreError> SpeakerStore::list_samples() const {
  std::vector<std::string> ids;
  std::error_code ec;
  if (!fs::exists(sample_dir_, ec) || ec) return ids;
  fs::directory_iterator it(sample_dir_, ec);
  if (ec) return fail(error("failed to list speaker samples: ", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(error("failed to list speaker samples: ", ec.message()));
    const fs::path& path = it->path();
    if (path.extension() != ".wav") continue;
    const std::string stem = path.stem().string();
    if (!is_valid_utf8(stem))
      return fail(error("failed to list speaker samples: ",
                        "speaker sample filename is not valid UTF-8: " + path.string()));
    ids.push_back(stem);
  }
  if (ec) return fail(error("failed to list speaker samples: ", ec.message()));
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<ports::KnownSpeakerSample, SpeakerStoreError> SpeakerStore::read_sample(const std::string& speaker_id) const {
  if (auto r = validate_speaker_id(speaker_id); !r.ok()) return fail(std::move(r.error()));
  const fs::path path = sample_dir_ / (speaker_id + ".wav");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(error("speaker sample was not found: ", speaker_id));
  auto bytes = read_file(path);
  if (!bytes.ok()) return fail(error("failed to read speaker sample: ", bytes.error().text));
  return ports::KnownSpeakerSample{speaker_id, std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
}

Result<domain::KnownSpeakerEmbedding, SpeakerStoreError> SpeakerStore::read_embedding(
    const std::string& speaker_id) const {
  if (auto r = validate_speaker_id(speaker_id); !r.ok()) return fail(std::move(r.error()));
  const fs::path path = speaker_dir_ / (speaker_id + ".embedding.json");
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail(error("speaker sample was not found: ", speaker_id));
  auto text = read_file(path);
  if (!text.ok()) return fail(error("failed to read speaker embedding: ", text.error().text));
  auto stored = json::from_text<StoredEmbedding>(*text);
  if (!stored.ok()) return fail(error("failed to read speaker embedding: ", stored.error().message));
  if (stored->speaker_id != speaker_id)
    return fail(error("failed to read speaker embedding: ",
                      "speaker ID mismatch: expected " + speaker_id + ", got " + stored->speaker_id));
  auto embedding = domain::KnownSpeakerEmbedding::create(stored->speaker_id, stored->model, std::move(stored->vector));
  if (!embedding.ok()) return fail(error("failed to read speaker embedding: ", "embedding holds a non-finite value"));
  return std::move(*embedding);
}

}  // namespace vd::bootstrap
