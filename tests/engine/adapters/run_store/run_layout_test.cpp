#include "adapters/run_store/run_layout.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "adapters/storage/runtime_locks.hpp"
#include "common/files.hpp"
#include "common/time.hpp"
#include "run_store_fixture.hpp"
#include "support/clock.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using test::RunStoreTest;

using test::slurp;
using test::write_text;

TEST(RunIdFormat, LocalTimeAndOffsetPart) {
  struct Case {
    std::uint64_t unix_ms;
    std::int64_t offset_s;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {1797082245123, 9 * 3600, "20261212T223045_123+0900"},
      {1709177703007, 5 * 3600 + 1800, "20240229T090503_007+0530"},
      {1709210103007, -(3 * 3600 + 1800), "20240229T090503_007-0330"},
      {1709199303007, -1800, "20240229T090503_007-0030"},
      {1709177703007, 5 * 3600 + 1830, "20240229T090533_007+0530"},  // offset seconds are not written
      {0, 0, "19700101T000000_000+0000"},
      {0, 25 * 3600 + 59 * 60 + 59, "19700102T015959_000+2559"},
      {0, 26 * 3600, std::nullopt},
      {0, -(26 * 3600), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_run_id_time(c.unix_ms, c.offset_s), c.want) << c.unix_ms << " " << c.offset_s;
  }
}

TEST(RunIdFormat, SequenceCountsPerProcessAndIdDatesItself) {
  // POSIX zone rule: no zone database needed. "IST-5:30" is UTC+05:30.
  ::setenv("TZ", "IST-5:30", 1);
  ::tzset();
  const std::uint64_t before = vd::test::wall_clock_ms();
  auto first = current_session_dir_name();
  auto second = current_session_dir_name();
  const std::uint64_t after = vd::test::wall_clock_ms();
  ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(second.ok());
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(first->substr(19), "+0530-" + pid + "-0");
  EXPECT_EQ(second->substr(19), "+0530-" + pid + "-1");
  auto started = parse_run_id_started_at_unix_ms(*first);
  ASSERT_TRUE(started.has_value());
  EXPECT_LE(*started, after);
  EXPECT_GE(*started + 1, before);  // truncated to whole milliseconds
}

TEST(RunIdParse, StartedAt) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"20261212T223045_123+0900-4242-0", 1797082245123},
      {"20261212T223045_123+0000", 1797114645123},
      {"20261212T223045_123+0000anything", 1797114645123},
      {"20240229T090503_007-0330-1-2", 1709210103007},
      {"20261212T223045_123+090", std::nullopt},       // shorter than 24 characters
      {"20261312T223045_123+0900-1-0", std::nullopt},  // month 13
      {"20260230T223045_123+0900-1-0", std::nullopt},  // 30 February
      {"20230229T223045_123+0900-1-0", std::nullopt},  // not a leap year
      {"20261212T243045_123+0900-1-0", std::nullopt},  // hour 24
      {"20261212T226045_123+0900-1-0", std::nullopt},  // minute 60
      {"20261212T223060_123+0900-1-0", std::nullopt},  // second 60
      {"20261212T223045_123+2600-1-0", std::nullopt},  // offset hour 26
      {"20261212X223045_123+0900-1-0", std::nullopt},
      {"20261212T223045-123+0900-1-0", std::nullopt},
      {"2026121xT223045_123+0900-1-0", std::nullopt},
      {"19700101T000000_000+0100-1-0", std::nullopt},  // before the epoch
      {"", std::nullopt},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(parse_run_id_started_at_unix_ms(id), want) << id;
}

TEST(RunIdParse, Offset) {
  const std::pair<const char*, std::optional<RunIdOffset>> cases[] = {
      {"20261212T223045_123+0900", RunIdOffset{9, 0}},
      {"20261212T223045_123-0330", RunIdOffset{-3, -30}},
      {"20261212T223045_123-0030", RunIdOffset{0, -30}},
      {"20261212T223045_123+2559", RunIdOffset{25, 59}},
      {"20261212T223045_123++930", RunIdOffset{9, 30}},
      {"20261212T223045_123+2600", std::nullopt},
      {"20261212T223045_123+0960", std::nullopt},
      {"20261212T223045_123*0900", std::nullopt},
      {"20261212T223045_123+09x0", std::nullopt},
      {"20261212T223045_123+090", std::nullopt},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(parse_run_id_offset(id), want) << id;
}

TEST(RunIdParse, Digits) {
  struct Case {
    std::string_view text;
    std::size_t start, end;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"123", 0, 3, 123},   {"+7", 0, 2, 7},         {"007", 0, 3, 7},          {"+", 0, 1, std::nullopt},
      {"-", 0, 1, std::nullopt}, {"", 0, 0, std::nullopt}, {"12", 2, 1, std::nullopt}, {"1a", 0, 2, std::nullopt},
      {"-5", 0, 2, std::nullopt}, {"12", 0, 5, std::nullopt}, {"\xC3\xA9" "1", 1, 3, std::nullopt},
      {"\xC3\xA9" "12", 2, 4, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_digits(c.text, c.start, c.end), c.want) << c.text;
}

class RunLayoutTest : public RunStoreTest {
 protected:
  CaptureSessionDirs fixed_dirs(const std::string& id = "20261212T223045_123+0900-4242-0") const {
    return CaptureSessionDirs{id, text_root_ / "runs" / id, audio_root_ / "runs" / id, nullptr};
  }
};

TEST_F(RunLayoutTest, SessionPathsOfASource) {
  const auto dirs = fixed_dirs();
  const auto app = domain::TranscriptSource::application("com.example.Meet");
  const auto p = SessionPaths::for_source(dirs, app);
  const std::string dir = app.as_storage_dir_name();
  EXPECT_EQ(dir.rfind("application-", 0), 0u);
  EXPECT_EQ(p.audio_relative_dir, fs::path("runs/20261212T223045_123+0900-4242-0/sources") / dir / "audios");
  EXPECT_EQ(p.audios_dir, dirs.audio_run_dir / "sources" / dir / "audios");
  EXPECT_EQ(p.captures_dir, dirs.run_dir / "sources" / dir / "captures");
  EXPECT_EQ(p.metadata_path, dirs.run_dir / "sources" / dir / "metadata.json");
  EXPECT_EQ(p.transcript_path, dirs.run_dir / "sources" / dir / "transcript.jsonl");
  EXPECT_EQ(p.merge_audit_path, dirs.run_dir / "sources" / dir / "merge-audit.jsonl");
  EXPECT_EQ(p.audio_path(7), p.audios_dir / "capture-000007.wav");
  EXPECT_EQ(p.capture_path(1234567), p.captures_dir / "capture-1234567.json");
  EXPECT_EQ(p.audio_relative_path(0), p.audio_relative_dir / "capture-000000.wav");
}

TEST_F(RunLayoutTest, ExistingAudioPathFollowsOnlyThisCapturesMetadata) {
  const auto dirs = fixed_dirs();
  const auto p = SessionPaths::for_source(dirs, domain::TranscriptSource::microphone());
  const fs::path meta = p.captures_dir / "capture-000003.audio.json";
  EXPECT_EQ(p.existing_audio_path(3).value(), p.audios_dir / "capture-000003.wav");

  const std::string base = "runs/20261212T223045_123+0900-4242-0/sources/microphone/audios/";
  struct Case {
    std::string relative_path;
    std::optional<std::string> file;  // empty: "Invalid audio metadata path"
  };
  const Case cases[] = {
      {base + "capture-000003.opus", "capture-000003.opus"},
      {base + "capture-000003.wav", "capture-000003.wav"},
      {"runs/20261212T223045_123+0900-4242-0//sources/./microphone/audios/capture-000003.wav", "capture-000003.wav"},
      {"runs/20261212T223045_123+0900-4242-1/sources/microphone/audios/capture-000003.wav", std::nullopt},
      {base + "../../../../20261212T223045_123+0900-4242-1/sources/microphone/audios/capture-000003.wav",
       std::nullopt},
      {base + "../audios/capture-000003.wav", std::nullopt},
      {"/" + base + "capture-000003.wav", std::nullopt},
      {base + "capture-000004.wav", std::nullopt},
      {base + "capture-000003.mp3", std::nullopt},
      {base, std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(meta, "{\"capture_start_ms\":null,\"duration_ms\":5,\"relative_path\":" +
                         json::to_compact(c.relative_path) + "}");
    auto got = p.existing_audio_path(3);
    if (c.file) {
      ASSERT_TRUE(got.ok()) << c.relative_path << ": " << got.error().text;
      EXPECT_EQ(*got, p.audios_dir / *c.file);
    } else {
      ASSERT_FALSE(got.ok()) << c.relative_path;
      EXPECT_EQ(got.error().text, "Invalid audio metadata path") << c.relative_path;
    }
  }
  write_text(meta, "{\"relative_path\": 5}");
  auto bad = p.existing_audio_path(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text, "Invalid audio metadata path");
}

TEST_F(RunLayoutTest, StoredSourceKeysSortedAndChecked) {
  const fs::path run = fixed_dirs().run_dir;
  EXPECT_TRUE(stored_source_keys(run).value().empty());  // no sources/ yet

  const domain::TranscriptSource sources[] = {
      domain::TranscriptSource::file(), domain::TranscriptSource::application("org.b"),
      domain::TranscriptSource::microphone(), domain::TranscriptSource::application("org.a")};
  for (const auto& s : sources) write_text(run / "sources" / s.as_storage_dir_name() / "source.json", json::to_compact(s));
  write_text(run / "sources" / "stray.txt", "not a source");

  auto keys = stored_source_keys(run);
  ASSERT_TRUE(keys.ok()) << keys.error().text;
  const std::vector<domain::TranscriptSource> want = {
      domain::TranscriptSource::microphone(), domain::TranscriptSource::application("org.a"),
      domain::TranscriptSource::application("org.b"), domain::TranscriptSource::file()};
  EXPECT_EQ(*keys, want);

  fs::create_directories(run / "sources" / "empty");
  auto missing = stored_source_keys(run);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  fs::remove(run / "sources" / "empty");

  write_text(run / "sources" / "microphone" / "source.json", "\"file\"");
  auto mismatch = stored_source_keys(run);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().text, "source directory does not match source key");
}

// Another process tries the run lock exclusively without waiting: 0 busy, 1 locked, 2 error.
int exclusive_attempt_in_child(const fs::path& text_root, const std::string& run_id) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = open_run_lock(text_root, run_id);
    if (!lock) ::_exit(2);
    auto attempt = lock->try_exclusive();
    if (!attempt) ::_exit(2);
    ::_exit(*attempt == FileLock::Attempt::Busy ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RunLayoutTest, OpenRunIsLockedAgainstOtherProcessesUntilLastHolderGoes) {
  auto dirs = create_session_dirs(text_root_, audio_root_);
  ASSERT_TRUE(dirs.ok()) << dirs.error().text();
  const std::string id = dirs->run_id;
  EXPECT_TRUE(fs::is_directory(text_root_ / "runs" / id));
  EXPECT_TRUE(fs::is_directory(audio_root_ / "runs" / id));
  EXPECT_EQ(test::mode_of(dirs->run_dir), 0700u);
  EXPECT_EQ(test::mode_of(dirs->audio_run_dir), 0700u);

  EXPECT_EQ(exclusive_attempt_in_child(text_root_, id), 0);
  std::shared_ptr<FileLock> copy = dirs->run_lock;  // as a capture store keeps it
  dirs = fail(ports::CaptureStoreError{});
  EXPECT_EQ(exclusive_attempt_in_child(text_root_, id), 0);
  copy.reset();
  EXPECT_EQ(exclusive_attempt_in_child(text_root_, id), 1);
}

TEST_F(RunLayoutTest, RunCreationReportsLockFailure) {
  ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", "relative/locks", 1);
  auto dirs = create_session_dirs(text_root_, audio_root_);
  ASSERT_FALSE(dirs.ok());
  EXPECT_EQ(dirs.error().text().rfind("failed to lock capture session: ", 0), 0u) << dirs.error().text();
}

TEST_F(RunLayoutTest, StartConditionsDocument) {
  const auto dirs = fixed_dirs();
  fs::create_directories(dirs.run_dir);
  StartConditionsRequest request;
  request.applied_audio_input = json::Object{{"microphone", true}, {"applications", json::Array{}}};
  request.entered_via_desktop = true;
  ASSERT_TRUE(dirs.save_start_conditions(request).ok());
  EXPECT_EQ(slurp(dirs.run_dir / "metadata.json"),
            "{\n"
            "  \"corrections\": [],\n"
            "  \"start_conditions\": {\n"
            "    \"applied_audio_input\": {\n"
            "      \"applications\": [],\n"
            "      \"microphone\": true\n"
            "    },\n"
            "    \"entered_via\": \"desktop\",\n"
            "    \"resolution_version\": 1,\n"
            "    \"version\": 1\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(test::mode_of(dirs.run_dir / "metadata.json"), 0600u);

  const std::pair<const char*, std::optional<std::string>> titles[] = {
      {"   ", std::nullopt}, {"", std::nullopt}, {"  Weekly sync \t", "Weekly sync"}, {"\u3000会議\u3000", "会議"}};
  request.entered_via_desktop = false;
  for (const auto& [given, want] : titles) {
    request.display_title = given;
    ASSERT_TRUE(dirs.save_start_conditions(request).ok());
    auto doc = json::parse(slurp(dirs.run_dir / "metadata.json")).value();
    const json::Value* title = doc.find("display_title");
    if (want) {
      ASSERT_NE(title, nullptr) << given;
      EXPECT_EQ(*title->as_string(), *want);
    } else {
      EXPECT_EQ(title, nullptr) << given;
    }
    EXPECT_EQ(*doc.find("start_conditions")->find("entered_via")->as_string(), "cli");
  }
}

}  // namespace
}  // namespace vd::adapters
