// The read-only `transcript` commands against a library of fixture runs, one per status
// (completed, failed, incomplete, inconsistent data, partial failure), compared with golden
// files in three time zones, one of which changes to daylight-saving time between the runs.
//
// VD_UPDATE_GOLDEN=1 rewrites the golden files from the current output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(VD_SOURCE_DIR) / "tests/e2e/golden/transcript";
const fs::path kFixture = fs::path(VD_SOURCE_DIR) / "tests/e2e/fixtures/transcript_library";

constexpr const char* kCompleted = "20250115T090000_000+0900-4242-1";
constexpr const char* kFailed = "20250116T100000_000+0900-4242-2";
constexpr const char* kIncomplete = "20250117T110000_000+0900-4242-3";
constexpr const char* kPartial = "20250710T230000_000+0900-4242-5";

using vd::e2e::slurp;

class TranscriptCommands : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    const auto init = run({"config", "initialize", "--root", profile().string()});
    ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
    fs::copy(kFixture, profile() / "data", fs::copy_options::recursive);
  }

  fs::path profile() const { return home() / "profile"; }

  vd::SubprocessResult transcript(std::vector<std::string> args, const std::string& tz = "UTC") {
    args.insert(args.begin(), "transcript");
    args.push_back("--config");
    args.push_back((profile() / "settings.json").string());
    return run(std::move(args), {"TZ=" + tz});
  }

  // Standard output of a successful command, with the profile's location masked.
  std::string ok(const vd::SubprocessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    std::string out = r.stdout_data;
    const std::string root = profile().string();
    for (size_t at = out.find(root); at != std::string::npos; at = out.find(root, at)) out.replace(at, root.size(), "<PROFILE>");
    return out;
  }

  static void expect_golden(const std::string& actual, const std::string& name) {
    const fs::path path = kGoldenDir / name;
    if (std::getenv("VD_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(path, std::ios::binary) << actual;
      return;
    }
    EXPECT_EQ(actual, slurp(path)) << "golden " << name;
  }
};

class TranscriptInZone : public TranscriptCommands, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string zone_name() const {
    std::string z = GetParam();
    for (char& c : z) if (c == '/') c = '_';
    return z;
  }
};

TEST_P(TranscriptInZone, ListShowAndInspectMatchTheGoldenFiles) {
  const std::string tz = GetParam();
  expect_golden(ok(transcript({"list"}, tz)), "list." + zone_name() + ".txt");
  expect_golden(ok(transcript({"show", kCompleted, "--format", "absolute-text"}, tz)) +
                    ok(transcript({"show", kPartial, "--format", "absolute-text"}, tz)),
                "show_absolute." + zone_name() + ".txt");
  expect_golden(ok(transcript({"inspect", kCompleted}, tz)) + ok(transcript({"inspect", kPartial}, tz)),
                "inspect." + zone_name() + ".txt");
}

INSTANTIATE_TEST_SUITE_P(Zones, TranscriptInZone, ::testing::Values("UTC", "Asia/Tokyo", "America/New_York"));

TEST_F(TranscriptCommands, ListedStartTimesUseTheOffsetInEffectAtTheRunsOwnTime) {
  // New York: the January run in standard time (UTC-5), the July run in daylight time (UTC-4),
  // whatever the season at the moment of listing.
  const std::string list = ok(transcript({"list"}, "America/New_York"));
  EXPECT_NE(list.find(std::string(kCompleted) + "\t2025-01-14 19:00\t"), std::string::npos) << list;
  EXPECT_NE(list.find(std::string(kPartial) + "\t2025-07-10 10:00\t"), std::string::npos) << list;
}

TEST_F(TranscriptCommands, TimeZoneFreeOutputsMatchTheGoldenFiles) {
  expect_golden(ok(transcript({"list", "--json"})), "list.json");
  expect_golden(ok(transcript({"show", kCompleted})) + ok(transcript({"show", kPartial})), "show.txt");
  expect_golden(ok(transcript({"show", kCompleted, "--format", "jsonl"})), "show.jsonl");
  expect_golden(ok(transcript({"inspect", kCompleted, "--json"})) + ok(transcript({"inspect", kFailed, "--json"})),
                "inspect.json");
  expect_golden(ok(transcript({"search", "schedule", "--with-context", "--json"})), "search_context.json");
}

TEST_F(TranscriptCommands, ListTextKeepsOneLinePerRunWhateverTheTitleHolds) {
  const std::string list = ok(transcript({"list"}));
  size_t lines = 0;
  for (char c : list) lines += c == '\n';
  EXPECT_EQ(lines, 6u) << list;
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
  EXPECT_NE(list.find("\tPlan A \xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m next\n"), std::string::npos) << list;
}

TEST_F(TranscriptCommands, SearchTextPrintsTheNoticeOnStandardErrorWhenTheLimitCutsMatches) {
  const auto all = transcript({"search", "schedule", "--ignore-case"});
  EXPECT_EQ(ok(all),
            std::string(kCompleted) + " [5000ms] Bob: Budget first, then the Schedule.\n" + kCompleted +
                " [66000ms] UNKNOWN_1: I agree, the schedule works.\n");
  EXPECT_EQ(all.stderr_data, "");

  const auto cut = transcript({"search", "schedule", "--ignore-case", "--limit", "1"});
  EXPECT_EQ(ok(cut), std::string(kCompleted) + " [5000ms] Bob: Budget first, then the Schedule.\n");
  EXPECT_EQ(cut.stderr_data, "Additional matching segments were omitted. Increase --limit to retrieve more.\n");
}

TEST_F(TranscriptCommands, RunsWithoutAFinalTranscriptFailToShow) {
  for (const char* run_id : {kFailed, kIncomplete}) {
    const std::string message = "transcript command failed: failed to read transcription run: ";
    const auto text = transcript({"show", run_id});
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(text.stdout_data, "");
    EXPECT_EQ(text.stderr_data.rfind(message, 0), 0u) << text.stderr_data;

    const auto jsonl = transcript({"show", run_id, "--format", "jsonl"});
    EXPECT_EQ(jsonl.exit_code, 1);
    EXPECT_EQ(jsonl.stderr_data, "");
    EXPECT_EQ(jsonl.stdout_data.rfind(R"({"error":{"code":"transcript_error","message":")" + message, 0), 0u)
        << jsonl.stdout_data;
  }
  const auto missing = transcript({"show", "../runs", "--format", "jsonl"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stdout_data,
            R"({"error":{"code":"transcript_error","message":"transcript command failed: transcription run was not found: ../runs"}})"
            "\n");
}

TEST_F(TranscriptCommands, OneBrokenRunFailsTheListingAndIsNamedWithItsFile) {
  std::ofstream(profile() / "data/runs" / kFailed / "metadata.json", std::ios::trunc) << R"({"title": 7})";
  const auto r = transcript({"list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_data, "");
  const std::string prefix = "transcript command failed: failed to parse transcription run: " + std::string(kFailed) +
                             "/metadata.json: ";
  EXPECT_EQ(r.stderr_data.rfind(prefix, 0), 0u) << r.stderr_data;
}

// A transcript far longer than any file read whole (72 MiB) shows in every format and exports its
// summary: it is read line by line, like the listing and the search read it.
TEST_F(TranscriptCommands, ATranscriptOverSixtyFourMebibytesShowsAndExports) {
  const fs::path transcript_path = profile() / "data/runs" / kCompleted / "transcript.jsonl";
  std::string line =
      R"({"source":"microphone","speaker_id":"alice","start_ms":1736899200000,"end_ms":1736899204200,"text":")" +
      std::string(900, 'a') + "\"}\n";
  const std::size_t lines = (72u << 20) / line.size() + 1;
  {
    std::ofstream out(transcript_path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < lines; ++i) out << line;
  }
  ASSERT_GT(fs::file_size(transcript_path), 72u << 20);
  auto transcript = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "transcript");
    args.push_back("--config");
    args.push_back((profile() / "settings.json").string());
    return run(std::move(args), {"TZ=UTC"}, std::chrono::minutes(5));
  };

  const auto text = transcript({"show", kCompleted});
  EXPECT_EQ(text.exit_code, 0) << text.stderr_data.substr(0, 500);
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.stdout_data.begin(), text.stdout_data.end(), '\n')), lines);
  const auto absolute = transcript({"show", kCompleted, "--format", "absolute-text"});
  EXPECT_EQ(absolute.exit_code, 0) << absolute.stderr_data.substr(0, 500);
  const auto jsonl = transcript({"show", kCompleted, "--format", "jsonl"});
  EXPECT_EQ(jsonl.exit_code, 0) << jsonl.stdout_data.substr(0, 500);
  EXPECT_EQ(static_cast<std::size_t>(std::count(jsonl.stdout_data.begin(), jsonl.stdout_data.end(), '\n')), lines);
  EXPECT_NE(jsonl.stdout_data.find(R"("speaker_display_name":")"), std::string::npos)
      << jsonl.stdout_data.substr(0, 500);

  const auto exported = transcript({"export-summary", kCompleted});
  EXPECT_EQ(exported.exit_code, 0) << exported.stderr_data;
  EXPECT_TRUE(fs::exists(profile() / "data/runs" / kCompleted / "summary.md"));
}

TEST_F(TranscriptCommands, AnEmptyLibraryListsNothing) {
  fs::remove_all(profile() / "data/runs");
  const auto text = transcript({"list"});
  EXPECT_EQ(ok(text), "");
  EXPECT_EQ(ok(transcript({"list", "--json"})), "{\n  \"entries\": []\n}\n");
}

}  // namespace
