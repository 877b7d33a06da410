// The outside-effects seam: the real file replacement under failure, modes and concurrency, and
// the fake that tests hand in.

#include "platform/effects/effects.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_effects.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace vd::platform {
namespace {

namespace fs = std::filesystem;

using test::entries;
using test::mode_of;

std::string content(const fs::path& p) { return read_file(p).value(); }

TEST(AtomicReplace, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const fs::path target = dir / "settings.json";
  ASSERT_TRUE(effects().replace_file(target, "old").ok());

  // A file size limit makes the write itself fail (EFBIG) after the temporary file exists.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = effects().replace_file(target, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(written.error().operation, "write");
  EXPECT_NE(written.error().text.find(target.string()), std::string::npos) << written.error().text;
  EXPECT_EQ(content(target), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicReplace, RefusalsBeforeTheRenameKeepTheOldFile) {
  struct Case {
    const char* name;
    ReplaceOptions options;
    int code;
    const char* operation;
  };
  ReplaceOptions keep;
  keep.replace_existing = false;
  ReplaceOptions cancelled;
  cancelled.commit_if = [] { return false; };
  const std::array cases{Case{"existing target kept", keep, EEXIST, "rename"},
                         Case{"cancelled before the rename", cancelled, ECANCELED, "write"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path target = dir / "transcript.jsonl";
    ASSERT_TRUE(effects().replace_file(target, "old").ok());
    auto r = effects().replace_file(target, "new", c.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().operation, c.operation);
    EXPECT_EQ(content(target), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"transcript.jsonl"});
  }
}

TEST(AtomicReplace, SetsTheAskedModeWhateverTheUmaskOrTheOldMode) {
  test::TempDir dir;
  const mode_t old_umask = ::umask(0077);
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0640}, mode_t{0600}}) {
    for (const bool sync : {true, false}) {
      ReplaceOptions options;
      options.mode = mode;
      options.sync_file = sync;
      options.sync_folder = sync;
      const fs::path target = dir / "file";
      ASSERT_TRUE(effects().replace_file(target, "x", options).ok());
      EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
    }
  }
  ::umask(old_umask);
}

TEST(AtomicReplace, ANamedTemporaryIsReusedAndGoneAfterwards) {
  test::TempDir dir;
  fs::create_directory(dir / "partial");
  const fs::path staged = dir / "partial" / "chunk.wav.partial";
  ASSERT_TRUE(write_file_in_place(staged, "leftover of a killed writer", 0644).ok());
  ReplaceOptions options;
  options.temporary = staged;
  options.sync_folder = false;
  ASSERT_TRUE(effects().replace_file(dir / "chunk.wav", "RIFF", options).ok());
  EXPECT_EQ(content(dir / "chunk.wav"), "RIFF");
  EXPECT_EQ(mode_of(dir / "chunk.wav"), mode_t{0600});
  EXPECT_FALSE(fs::exists(staged));
}

TEST(AtomicReplace, ConcurrentWritersGetUniqueTemporariesAndLeaveNone) {
  test::TempDir dir;
  constexpr int kWriters = 8;
  constexpr int kWrites = 40;
  std::vector<int> failures(kWriters, 0);
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kWrites; ++i) {
          // Everyone writes the shared file; each writer also has its own.
          const std::string body = "writer " + std::to_string(w) + " write " + std::to_string(i);
          if (!effects().replace_file(dir / "shared", body).ok()) ++failures[w];
          if (!effects().replace_file(dir / ("own-" + std::to_string(w)), body).ok()) ++failures[w];
        }
      });
    }
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  EXPECT_EQ(content(dir / "shared").rfind("writer ", 0), 0u);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(content(dir / ("own-" + std::to_string(w))),
              "writer " + std::to_string(w) + " write " + std::to_string(kWrites - 1));
  }
  EXPECT_EQ(entries(dir.path()).size(), static_cast<std::size_t>(kWriters + 1));
}

TEST(DurableFile, PiecesAppearWholeOnlyOnCommit) {
  test::TempDir dir;
  const fs::path target = dir / "copy.opus";
  ASSERT_TRUE(effects().replace_file(target, "old").ok());
  auto file = DurableFile::create(target);
  ASSERT_TRUE(file.ok()) << file.error().text;
  for (const char* piece : {"one ", "two ", "three"}) ASSERT_TRUE(file->write(piece).ok());
  EXPECT_EQ(content(target), "old");
  EXPECT_EQ(entries(dir.path()).size(), 2u);  // the target and the staged file beside it

  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(content(target), "one two three");
  EXPECT_EQ(mode_of(target), mode_t{0600});
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"copy.opus"});
  EXPECT_EQ(file->commit().error().code, EBADF);  // once only
}

TEST(DurableFile, AWriterEndingUncommittedOrRefusedLeavesNoTrace) {
  test::TempDir dir;
  {
    auto file = DurableFile::create(dir / "download.tar.gz");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write(std::string(100000, 'x')).ok());
    DurableFile moved = std::move(file).value();  // the moved-from writer owns nothing
  }
  EXPECT_TRUE(entries(dir.path()).empty());

  ASSERT_TRUE(effects().replace_file(dir / "kept", "old").ok());
  ReplaceOptions keep;
  keep.replace_existing = false;
  auto file = DurableFile::create(dir / "kept", keep);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("new").ok());
  auto committed = file->commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error().code, EEXIST);
  EXPECT_EQ(committed.error().operation, "rename");
  EXPECT_EQ(content(dir / "kept"), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"kept"});
}

TEST(DurableFile, RewritingAnOpenFileKeepsTheFileAndDropsTheOldTail) {
  test::TempDir dir;
  const fs::path path = dir / "slot.lock";
  ASSERT_TRUE(write_file_in_place(path, "a much longer previous owner").ok());
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  struct stat before {};
  ASSERT_EQ(::fstat(fd.get(), &before), 0);
  ASSERT_TRUE(rewrite_open_file(fd.get(), path, "run-2").ok());
  EXPECT_EQ(content(path), "run-2");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  auto missing = sync_folder(dir / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().operation, "open");
}

TEST(SyncedFile, WritesUnderItsOwnNameAndKeepsWhatAFailedWriteLeft) {
  test::TempDir dir;
  const fs::path staged = dir / "chunk.wav.partial";
  ASSERT_TRUE(write_file_in_place(staged, "an older and longer attempt").ok());
  ASSERT_EQ(::chmod(staged.c_str(), 0644), 0);
  const mode_t old_umask = ::umask(0077);
  auto file = SyncedFile::open(staged, 0640);
  ::umask(old_umask);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("RIFF").ok());
  ASSERT_TRUE(file->write("....").ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(content(staged), "RIFF....");
  EXPECT_EQ(mode_of(staged), mode_t{0640});
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"chunk.wav.partial"});
  auto closed = file->close();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().code, EBADF);

  // A full disk: the error names the step and the file, and what was written stays for the caller.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto big = write_synced_file(staged, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, EFBIG);
  EXPECT_EQ(big.error().operation, "write");
  EXPECT_NE(big.error().text.find(staged.string()), std::string::npos) << big.error().text;
  EXPECT_EQ(content(staged), std::string(16, 'n'));

  // A link at the name is never written through.
  ASSERT_TRUE(write_file_in_place(dir / "elsewhere", "kept").ok());
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked.partial").c_str()), 0);
  auto linked = write_synced_file(dir / "linked.partial", "x");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().code, ELOOP);
  EXPECT_EQ(linked.error().operation, "create");
  EXPECT_EQ(content(dir / "elsewhere"), "kept");
}

TEST(RewriteInPlace, CutsThePatchesAndTouchesNothingElse) {
  test::TempDir dir;
  const fs::path path = dir / "torn.wav";
  ASSERT_TRUE(write_file_in_place(path, "HHHHaaaaSSSSdddddddd-torn").ok());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::array<FilePatch, 2> patches{FilePatch{4, "1234"}, FilePatch{12, "5678"}};
  ASSERT_TRUE(rewrite_in_place(path, 20, patches).ok());
  EXPECT_EQ(content(path), "HHHH1234SSSS5678dddd");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Refusals leave the file as it was: (the path, the size, the patch, the operation, the errno value).
  ASSERT_TRUE(write_file_in_place(dir / "elsewhere", "kept").ok());
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked.wav").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder.wav").c_str(), 0700), 0);
  struct Case {
    fs::path path;
    std::uint64_t size;
    FilePatch patch;
    std::string operation;
    int code;
  };
  const std::vector<Case> cases{
      {path, 20, FilePatch{18, "xyz"}, "write", EINVAL},  // a patch past the size
      {path, 4, FilePatch{8, ""}, "write", EINVAL},       // an offset past the size
      {dir / "gone.wav", 4, FilePatch{0, "x"}, "open", ENOENT},
      {dir / "linked.wav", 4, FilePatch{0, "x"}, "open", ELOOP},
      {dir / "folder.wav", 4, FilePatch{0, "x"}, "open", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto mended = rewrite_in_place(c.path, c.size, std::span<const FilePatch>(&c.patch, 1));
    ASSERT_FALSE(mended.ok());
    EXPECT_EQ(mended.error().operation, c.operation);
    EXPECT_EQ(mended.error().code, c.code);
  }
  EXPECT_EQ(content(path), "HHHH1234SSSS5678dddd");
  EXPECT_EQ(content(dir / "elsewhere"), "kept");
}

TEST(FileCreation, CreatesOnlyNewFilesAndLeavesNothingOfAFailedWrite) {
  test::TempDir dir;
  const fs::path target = dir / "SKILL.md";
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(effects().create_file(target, "first", 0640).ok());
  ::umask(old_umask);
  EXPECT_EQ(content(target), "first");
  EXPECT_EQ(mode_of(target), mode_t{0640});

  auto again = effects().create_file(target, "second", 0644);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(content(target), "first");

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto big = effects().create_file(dir / "big", std::string(4096, 'n'), 0644);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, EFBIG);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"SKILL.md"});
}

TEST(Effects, AFakeStandsInUntilItsScopeEnds) {
  test::FakeEffects fake(5'000);
  {
    ScopedEffects scope(fake);
    Effects& e = effects();
    EXPECT_EQ(e.wall_ms(), 5'000u);
    const auto mono = e.monotonic_ns();
    EXPECT_EQ(e.monotonic_ns(), mono);
    fake.advance_ms(250);
    EXPECT_EQ(e.wall_ms(), 5'250u);
    EXPECT_EQ(e.monotonic_ns() - mono, 250'000'000u);
    fake.set_wall_ms(42);
    EXPECT_EQ(e.wall_ms(), 42u);

    fake.set_env("VIDUZA_DAZO_SEAM_TEST", "value");
    EXPECT_EQ(e.env("VIDUZA_DAZO_SEAM_TEST"), "value");
    EXPECT_EQ(e.env("PATH"), std::nullopt);
    EXPECT_EQ(e.environment(), std::vector<std::string>{"VIDUZA_DAZO_SEAM_TEST=value"});

    test::TempDir dir;
    fake.fail_replacements(ENOSPC);
    auto r = e.replace_file(dir / "f", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ENOSPC);
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_EQ(fake.replacements(), 1);
  }
  EXPECT_NE(&effects(), static_cast<Effects*>(&fake));
  EXPECT_GT(effects().wall_ms(), 1'600'000'000'000u);
}

TEST(Effects, SeededRandomnessRepeatsAndRealRandomnessDoesNot) {
  test::FakeEffects a(0, 7), b(0, 7), c(0, 8);
  std::array<std::uint8_t, 32> x{}, y{}, z{};
  ASSERT_TRUE(a.random_bytes(x));
  ASSERT_TRUE(b.random_bytes(y));
  ASSERT_TRUE(c.random_bytes(z));
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);

  RealEffects real;
  ASSERT_TRUE(real.random_bytes(x));
  ASSERT_TRUE(real.random_bytes(y));
  EXPECT_NE(x, y);
}

TEST(RealClock, WallClockIsUnixMilliseconds) {
  // Bounds from the precise realtime clock: time() may read a coarse clock that lags behind it.
  const auto realtime_ms = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
  };
  const std::uint64_t before = realtime_ms();
  const std::uint64_t now = RealEffects().wall_ms();
  const std::uint64_t after = realtime_ms();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(RealClock, MonotonicClockAgreesInBothUnits) {
  RealEffects real;
  const std::uint64_t ns1 = real.monotonic_ns();
  const std::uint64_t ms = real.monotonic_ms();
  const std::uint64_t ns2 = real.monotonic_ns();
  EXPECT_LE(ns1, ns2);
  EXPECT_GE(ms, ns1 / 1'000'000);
  EXPECT_LE(ms, ns2 / 1'000'000);
}

// Names for temporary files: the asked length, letters and digits only, fresh at every draw;
// repeated under a seeded fake, and still made when the system has no randomness to give.
TEST(Effects, RandomNamesComeFromTheEffectsRandomness) {
  const auto alphanumeric = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  };
  for (const std::size_t n : {std::size_t{0}, std::size_t{6}, std::size_t{200}}) {
    const std::string name = random_name_suffix(n);
    EXPECT_EQ(name.size(), n);
    EXPECT_TRUE(alphanumeric(name)) << name;
  }
  EXPECT_NE(random_name_suffix(12), random_name_suffix(12));

  std::string seeded[2];
  for (auto& name : seeded) {
    test::FakeEffects fake(0, 11);
    ScopedEffects scope(fake);
    name = random_name_suffix(12);
  }
  EXPECT_EQ(seeded[0], seeded[1]);

  test::FakeEffects starved;
  starved.fail_randomness();
  ScopedEffects scope(starved);
  const std::string a = random_name_suffix(8), b = random_name_suffix(8);
  EXPECT_EQ(a.size(), 8u);
  EXPECT_TRUE(alphanumeric(a)) << a;
  EXPECT_NE(a, b);
}

TEST(Effects, TheRealEnvironmentIsReadWhenAsked) {
  RealEffects real;
  ::unsetenv("VIDUZA_DAZO_SEAM_TEST");
  EXPECT_EQ(real.env("VIDUZA_DAZO_SEAM_TEST"), std::nullopt);
  ::setenv("VIDUZA_DAZO_SEAM_TEST", "", 1);
  EXPECT_EQ(real.env("VIDUZA_DAZO_SEAM_TEST"), "");
  ::setenv("VIDUZA_DAZO_SEAM_TEST", "a=b", 1);
  const auto entries = real.environment();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "VIDUZA_DAZO_SEAM_TEST=a=b"), entries.end());
  const auto* raw = real.environment_snapshot().raw("VIDUZA_DAZO_SEAM_TEST");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(*raw, "a=b");
  ::unsetenv("VIDUZA_DAZO_SEAM_TEST");
}

}  // namespace
}  // namespace vd::platform
