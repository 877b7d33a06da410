// The preset registry against real files in a temp folder.

#include "adapters/preset_store/preset_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::PresetError;

domain::PresetSettings mic_settings() {
  domain::PresetSettings s;
  s.microphone = domain::PresetSource::plain();
  s.keywords = {"Zozo"};
  return s;
}

std::string slurp(const fs::path& p) { return *read_file(p); }
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A registry with presets given as (id, name) and default settings.
std::string registry_text(uint64_t next_id, const std::vector<std::pair<std::string, std::string>>& presets) {
  PresetRegistry r{next_id, {}};
  for (const auto& [id, name] : presets) r.presets.push_back({id, name, {}});
  return json::to_pretty(r);
}

class PresetStoreTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path root = tmp.path() / "storage";
  FileSystemPresetStore store{root};
  fs::path file = root / "presets" / "transcription.json";
};

TEST_F(PresetStoreTest, FirstSaveCreatesPrivateRegistryWithExactBytes) {
  auto listed = store.list();
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(root)) << "list must create nothing";

  ::umask(0);  // modes are set explicitly, not left to the umask
  auto saved = store.save(std::nullopt, "Daily", mic_settings());
  ::umask(022);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->id, "preset-1");
  EXPECT_EQ(saved->name, "Daily");

  std::string settings = json::to_pretty(mic_settings());
  // Indent the settings one more level, as they sit inside the presets array element.
  std::string nested;
  for (char c : settings) {
    nested.push_back(c);
    if (c == '\n') nested += "      ";
  }
  EXPECT_EQ(slurp(file), "{\n  \"next_id\": 1,\n  \"presets\": [\n    {\n      \"id\": \"preset-1\",\n"
                         "      \"name\": \"Daily\",\n      \"settings\": " + nested + "\n    }\n  ]\n}");
  EXPECT_EQ(mode_of(root / "presets"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(root / "presets" / "transcription.lock"), 0600u);
  EXPECT_FALSE(fs::exists(root / "presets" / "transcription.json.tmp"));

  auto again = store.list();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front(), *saved);
}

TEST_F(PresetStoreTest, IdsAreNeverReused) {
  ASSERT_TRUE(store.save(std::nullopt, "A", mic_settings()));
  ASSERT_TRUE(store.save(std::nullopt, "B", mic_settings()));
  ASSERT_TRUE(store.remove("preset-2"));
  auto c = store.save(std::nullopt, "C", mic_settings());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "preset-3");
  ASSERT_TRUE(store.remove("preset-1"));
  ASSERT_TRUE(store.remove("preset-3"));
  EXPECT_EQ(slurp(file), "{\n  \"next_id\": 3,\n  \"presets\": []\n}");

  // A removed registry file starts the numbering again.
  fs::remove(file);
  auto d = store.save(std::nullopt, "D", mic_settings());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->id, "preset-1");
}

TEST_F(PresetStoreTest, UpdateReplacesInPlaceAndChecksNames) {
  ASSERT_TRUE(store.save(std::nullopt, "Daily", mic_settings()));
  ASSERT_TRUE(store.save(std::nullopt, "Weekly", mic_settings()));

  auto changed = mic_settings();
  changed.keywords = {"Other"};
  auto same_name = store.save("preset-1", "Daily", changed);
  ASSERT_TRUE(same_name) << same_name.error().text();
  auto listed = *store.list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (domain::TranscriptionPreset{"preset-1", "Daily", changed}));
  EXPECT_EQ(listed[1].id, "preset-2");

  std::string before = slurp(file);
  auto clash = store.save("preset-1", "Weekly", changed);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text(), "Preset name already exists: Weekly. Use update to replace it.");
  auto clash_new = store.save(std::nullopt, "Weekly", changed);
  ASSERT_FALSE(clash_new);
  EXPECT_EQ(clash_new.error().kind, PresetError::Kind::NameExists);
  EXPECT_EQ(slurp(file), before);

  EXPECT_TRUE(store.save("preset-1", "weekly", changed)) << "names differing in case are different";
}

TEST_F(PresetStoreTest, UnknownIdsFailWithoutWriting) {
  auto del = store.remove("preset-9");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().text(), "Preset not found: preset-9");
  // The change protocol ran up to the read: folder and lock file exist, no registry.
  EXPECT_TRUE(fs::exists(root / "presets" / "transcription.lock"));
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(store.save(std::nullopt, "A", mic_settings()));
  std::string before = slurp(file);
  auto upd = store.save("preset-2", "B", mic_settings());
  ASSERT_FALSE(upd);
  EXPECT_EQ(upd.error().text(), "Preset not found: preset-2");
  EXPECT_EQ(slurp(file), before);
}

TEST_F(PresetStoreTest, InconsistentRegistriesRefuseEveryOperation) {
  struct Case {
    const char* what;
    uint64_t next_id;
    std::vector<std::pair<std::string, std::string>> presets;
  };
  const std::vector<Case> cases = {
      {"id zero", 5, {{"preset-0", "A"}}},
      {"prefix alone", 5, {{"preset-", "A"}}},
      {"not a number", 5, {{"preset-x", "A"}}},
      {"two plus signs", 5, {{"preset-++1", "A"}}},
      {"minus sign", 5, {{"preset--1", "A"}}},
      {"other prefix", 5, {{"glossary-1", "A"}}},
      {"above next_id", 1, {{"preset-2", "A"}}},
      {"beyond 64 bits", std::numeric_limits<uint64_t>::max(), {{"preset-18446744073709551616", "A"}}},
      {"equal ids", 5, {{"preset-1", "A"}, {"preset-1", "B"}}},
      {"equal names", 5, {{"preset-1", "A"}, {"preset-2", "A"}}},
      {"blank name", 5, {{"preset-1", " \t\u3000"}}},
      {"empty name", 5, {{"preset-1", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = registry_text(c.next_id, c.presets);
    put(file, text);
    const std::string expected = "Inconsistent preset registry; no changes were written.";
    auto listed = store.list();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), expected);
    auto created = store.save(std::nullopt, "New", mic_settings());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), expected);
    EXPECT_EQ(created.error().kind, PresetError::Kind::Invalid);
    auto updated = store.save(c.presets[0].first, "New", mic_settings());
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().text(), expected);
    auto removed = store.remove(c.presets[0].first);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), expected);
    EXPECT_EQ(slurp(file), text);
  }
}

TEST_F(PresetStoreTest, AcceptsPlusSignAndLeadingZerosAsDistinctIds) {
  put(file, registry_text(3, {{"preset-+2", "A"}, {"preset-02", "B"}, {"preset-2", "C"}}));
  auto listed = store.list();
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), 3u);
  ASSERT_TRUE(store.remove("preset-02"));
  auto after = *store.list();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, "preset-+2");
  EXPECT_EQ(after[1].id, "preset-2");
}

TEST_F(PresetStoreTest, UnreadableRegistriesAreJsonFailures) {
  const std::string settings = json::to_compact(mic_settings());
  struct Case {
    std::string text;
    std::string message;  // the reader's text after the prefix; empty: only the prefix is checked
  };
  const std::vector<Case> cases = {
      {"", ""},
      {R"({"next_id":0,"presets":[],"extra":1})", "unknown field `extra`"},
      {R"({"next_id":0})", "missing field `presets`"},
      {R"({"next_id":0,"next_id":1,"presets":[]})", "duplicate field `next_id`"},
      {R"({"next_id":-1,"presets":[]})", ""},
      {R"({"next_id":0,"presets":[]} x)", ""},
      {R"({"next_id":1,"presets":[{"id":"preset-1","name":"A","settings":)" + settings + R"(,"extra":1}]})",
       "unknown field `extra`"},
      {R"({"next_id":1,"presets":[{"id":"preset-1","settings":)" + settings + "}]}", "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(file, c.text);
    for (int op = 0; op < 2; ++op) {
      auto r = op == 0 ? store.list().error() : store.save(std::nullopt, "N", mic_settings()).error();
      EXPECT_EQ(r.kind, PresetError::Kind::Json);
      EXPECT_EQ(r.text().rfind("Preset JSON: ", 0), 0u) << r.text();
      if (!c.message.empty()) {
        EXPECT_NE(r.text().find(c.message), std::string::npos) << r.text();
      }
    }
    EXPECT_EQ(slurp(file), c.text);
  }
}

TEST_F(PresetStoreTest, ExhaustedSequenceStillAllowsUpdateAndDelete) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  put(file, registry_text(max, {{"preset-1", "A"}, {"preset-18446744073709551615", "B"}}));
  auto created = store.save(std::nullopt, "C", mic_settings());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text(), "Preset ID sequence is exhausted.");
  EXPECT_TRUE(store.save("preset-1", "A2", mic_settings()));
  EXPECT_TRUE(store.remove("preset-18446744073709551615"));
  EXPECT_NE(slurp(file).find("\"next_id\": 18446744073709551615,"), std::string::npos);
}

TEST_F(PresetStoreTest, StorageFailuresAreReportedAndLeaveTheRegistry) {
  // A registry path that is a folder cannot be read.
  fs::create_directories(file);
  auto listed = store.list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, PresetError::Kind::Storage);
  EXPECT_EQ(listed.error().text().rfind("Preset storage: ", 0), 0u);
  fs::remove(file);

  // A symlink planted at the temporary name is not followed.
  ASSERT_TRUE(store.save(std::nullopt, "A", mic_settings()));
  std::string before = slurp(file);
  fs::path victim = tmp.path() / "victim";
  put(victim, "keep");
  fs::create_symlink(victim, root / "presets" / "transcription.json.tmp");
  auto saved = store.save(std::nullopt, "B", mic_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, PresetError::Kind::Storage);
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(file), before);
}

TEST_F(PresetStoreTest, StaleTemporaryFileIsTruncatedAndReused) {
  put(root / "presets" / "transcription.json.tmp", std::string(10000, 'x'));
  fs::permissions(root / "presets" / "transcription.json.tmp", fs::perms(0644));
  ASSERT_TRUE(store.save(std::nullopt, "A", mic_settings()));
  EXPECT_FALSE(fs::exists(root / "presets" / "transcription.json.tmp"));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(store.list());
}

TEST_F(PresetStoreTest, ConcurrentCreatesLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FileSystemPresetStore own(root);  // each change opens its own lock file description
      for (int i = 0; i < kEach; ++i) {
        auto r = own.save(std::nullopt, "p" + std::to_string(t) + "-" + std::to_string(i), mic_settings());
        EXPECT_TRUE(r) << r.error().text();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto listed = store.list();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < listed->size(); ++i) EXPECT_EQ((*listed)[i].id, "preset-" + std::to_string(i + 1));
}

}  // namespace
}  // namespace vd::adapters
