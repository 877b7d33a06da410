// Remembered availability checks: a pass is reused only while the command line and every file
// it depends on are unchanged, failures are never reused, and the speaker worker's status check
// of a development setup goes through it.

#include "adapters/local_models/check_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "adapters/local_models/local_models.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::local_models {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void write(const fs::path& path, std::string_view bytes) {
  ASSERT_TRUE(write_file_in_place(path, bytes, 0755).ok());
}

timespec modified(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

void set_modified(const fs::path& path, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// File times have the kernel's coarse clock: an edit right after the previous one may keep its
// times, which is what the key is made of, so each change below starts on a later tick.
void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// A check that counts its runs and answers `passes`.
struct CountingCheck {
  int runs = 0;
  bool passes = true;
  std::function<Result<void, vd::Error>()> fn() {
    return [this]() -> Result<void, vd::Error> {
      ++runs;
      if (passes) return {};
      return fail(std::string("worker failed"));
    };
  }
};

struct Files {
  TempDir dir;
  fs::path cache = dir / "cache" / "checks.json";
  fs::path interpreter = dir / "python";
  fs::path script = dir / "worker.py";
  std::vector<std::string> words{"python", "worker.py", "PATH=/usr/bin"};

  Files() {
    write(interpreter, "#!/bin/sh\nexit 0\n");
    write(script, "print('ready')\n");
  }
  std::optional<std::string> key() const { return check_key(words, {interpreter, script}); }
  Result<void, vd::Error> run(CountingCheck& check) const {
    return remembered_check(cache, "speaker_worker", key(), check.fn());
  }
};

TEST(CheckCache, APassIsReusedAndStoredPrivately) {
  Files s;
  CountingCheck check;
  EXPECT_TRUE(s.run(check).ok());
  EXPECT_TRUE(s.run(check).ok());
  EXPECT_TRUE(s.run(check).ok());
  EXPECT_EQ(check.runs, 1);

  struct stat st {};
  ASSERT_EQ(::stat(s.cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(s.cache.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only a digest of the command line is kept.
  auto stored = read_file(s.cache);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->find("PATH"), std::string::npos);

  // Another check's pass is not this one's.
  CountingCheck other;
  EXPECT_TRUE(remembered_check(s.cache, "other", s.key(), other.fn()).ok());
  EXPECT_EQ(other.runs, 1);
  EXPECT_TRUE(s.run(check).ok());
  EXPECT_EQ(check.runs, 1);
}

TEST(CheckCache, AnyChangeOfAFileOrOfTheCommandLineRunsTheCheckAgain) {
  struct Case {
    const char* name;
    std::function<void(Files&, const fs::path&)> change;
  };
  const Case cases[] = {
      {"rewritten with the same size",
       [](Files&, const fs::path& f) {
         auto bytes = read_file(f);
         ASSERT_TRUE(bytes.ok());
         std::string changed = *bytes;
         changed[0] = changed[0] == 'x' ? 'y' : 'x';
         write(f, changed);
       }},
      {"grown", [](Files&, const fs::path& f) { write(f, *read_file(f) + "\n"); }},
      {"edited with its old modification time put back",
       [](Files&, const fs::path& f) {
         const timespec before = modified(f);
         auto bytes = read_file(f);
         ASSERT_TRUE(bytes.ok());
         std::string changed = *bytes;
         changed[1] = changed[1] == 'x' ? 'y' : 'x';
         write(f, changed);
         set_modified(f, before);
       }},
      {"replaced by an identical copy",
       [](Files& s, const fs::path& f) {
         const timespec before = modified(f);
         const fs::path copy = s.dir / "copy";
         write(copy, *read_file(f));
         set_modified(copy, before);
         fs::rename(copy, f);
       }},
      {"turned into a link to another copy",
       [](Files& s, const fs::path& f) {
         const fs::path copy = s.dir / "copy";
         write(copy, *read_file(f));
         fs::remove(f);
         fs::create_symlink(copy, f);
       }},
  };
  for (const Case& c : cases) {
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(std::string(c.name) + (which == 0 ? " (interpreter)" : " (script)"));
      Files s;
      CountingCheck check;
      ASSERT_TRUE(s.run(check).ok());
      next_tick();
      c.change(s, which == 0 ? s.interpreter : s.script);
      EXPECT_TRUE(s.run(check).ok());
      EXPECT_EQ(check.runs, 2);
      EXPECT_TRUE(s.run(check).ok());
      EXPECT_EQ(check.runs, 2) << "the new state's pass is remembered";
    }
  }

  Files s;
  CountingCheck check;
  ASSERT_TRUE(s.run(check).ok());
  s.words.back() = "PATH=/usr/local/bin";
  EXPECT_TRUE(s.run(check).ok());
  EXPECT_EQ(check.runs, 2);

  // A missing file gives no key: the check runs every time and nothing is trusted.
  fs::remove(s.script);
  EXPECT_FALSE(s.key().has_value());
  check.passes = false;
  EXPECT_FALSE(s.run(check).ok());
  EXPECT_FALSE(s.run(check).ok());
  EXPECT_EQ(check.runs, 4);
}

TEST(CheckCache, FailuresAreNeverRememberedAndForgetThePass) {
  Files s;
  CountingCheck check;
  check.passes = false;
  auto first = s.run(check);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text, "worker failed");
  EXPECT_FALSE(s.run(check).ok());
  EXPECT_EQ(check.runs, 2);

  check.passes = true;
  EXPECT_TRUE(s.run(check).ok());
  EXPECT_TRUE(s.run(check).ok());
  EXPECT_EQ(check.runs, 3);

  // A failure under another key drops the stored pass: going back runs the check again.
  const auto passed_key = s.key();
  check.passes = false;
  EXPECT_FALSE(remembered_check(s.cache, "speaker_worker", std::string("other"), check.fn()).ok());
  check.passes = true;
  EXPECT_TRUE(remembered_check(s.cache, "speaker_worker", passed_key, check.fn()).ok());
  EXPECT_EQ(check.runs, 5);
}

TEST(CheckCache, AnUnusableCacheOnlyCostsTime) {
  const std::string unreadable[] = {"", "not json", "[1]", R"({"speaker_worker":7})"};
  for (const std::string& bytes : unreadable) {
    SCOPED_TRACE(bytes);
    Files s;
    ASSERT_TRUE(ensure_private_dir(s.cache.parent_path()).ok());
    write(s.cache, bytes);
    CountingCheck check;
    EXPECT_TRUE(s.run(check).ok());
    EXPECT_TRUE(s.run(check).ok());
    EXPECT_EQ(check.runs, 1) << "the damaged file is replaced";
  }
  // A cache folder that cannot be made: every check runs, and its answer stands.
  Files s;
  write(s.dir / "file", "");
  CountingCheck check;
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(remembered_check(s.dir / "file" / "checks.json", "speaker_worker", s.key(), check.fn()).ok());
  EXPECT_EQ(check.runs, 2);

  // No home gives a relative cache path: nothing is written to the working folder.
  const fs::path relative = fs::path(".cache-check-test") / "checks.json";
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(remembered_check(relative, "speaker_worker", s.key(), check.fn()).ok());
  EXPECT_EQ(check.runs, 4);
  EXPECT_FALSE(fs::exists(relative.parent_path()));
}

// The development worker's status check, through a fake interpreter that logs its runs.
TEST(CheckCache, SpeakerRuntimeStatusRunsTheWorkerOnlyWhenSomethingChanged) {
  TempDir dir;
  const fs::path root = dir / "resources";
  const fs::path python = root / ".venv" / "bin" / "python";
  const fs::path worker = root / "workers" / "speaker" / "speaker_embedder.py";
  const fs::path log = dir / "runs";
  ASSERT_TRUE(create_private_dirs(python.parent_path()).ok());
  ASSERT_TRUE(create_private_dirs(worker.parent_path()).ok());
  write(worker, "# worker\n");
  const auto interpreter = [&](int status) {
    next_tick();
    write(python, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexit " + std::to_string(status) + "\n");
  };
  const auto runs = [&] {
    auto text = read_file(log);
    return text ? std::count(text->begin(), text->end(), '\n') : 0;
  };
  platform::Environment env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CACHE_HOME", (dir / "cache").string());
  env.set("PATH", "/usr/bin:/bin");
  env.set("VIDUZA_DAZO_RESOURCE_ROOT", root.string());
  const auto identification = [&] { return json::Value(bundled_status(env)).find("identification")->to_compact(); };
  const std::string ready = R"({"state":"ready"})";

  interpreter(0);
  EXPECT_EQ(identification(), ready);
  EXPECT_EQ(identification(), ready);
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(fs::exists(dir / "cache" / "viduza-dazo" / "local-checks.json"));

  next_tick();
  write(worker, "# worker, edited\n");
  EXPECT_EQ(identification(), ready);
  EXPECT_EQ(runs(), 2);

  interpreter(3);  // a broken interpreter is found at once and reported every time
  EXPECT_NE(identification(), ready);
  EXPECT_NE(identification(), ready);
  EXPECT_EQ(runs(), 4);

  interpreter(0);
  EXPECT_EQ(identification(), ready);
  EXPECT_EQ(identification(), ready);
  EXPECT_EQ(runs(), 5);
}

}  // namespace
}  // namespace vd::adapters::local_models
