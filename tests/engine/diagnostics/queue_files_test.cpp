#include "diagnostics/queue_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vd::diagnostics {
namespace {

namespace fs = std::filesystem;
using Kind = QueueFileError::Kind;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

// `text` padded with trailing spaces to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

Event sample_event() {
  Event e;
  e.id = "evt-1";
  e.at = 1700000000000;
  e.generation = 3;
  e.code = DiagnosticCode::CloudAsrFailed;
  e.release = "r1";
  e.environment = "production";
  e.os_version = "14.1";
  e.runtime_version = std::string(kRuntimeVersion);
  return e;
}

TEST(QueueFilesTest, MissingFolderLoadsEmptyWithoutCreatingAnything) {
  test::TempDir dir;
  auto queue = load_checked(dir.path());
  ASSERT_TRUE(queue.ok());
  EXPECT_EQ(*queue, Queue{});
  EXPECT_FALSE(fs::exists(dir / "diagnostics"));
  EXPECT_EQ(load(dir.path()), Queue{});

  auto times = acceptance(dir.path(), {5, 7});
  ASSERT_TRUE(times.ok());
  EXPECT_EQ(*times, (std::vector<uint64_t>{5, 7}));
  EXPECT_FALSE(fs::exists(dir / "diagnostics"));
}

TEST(QueueFilesTest, FirstSaveCreatesPrivateFolderAndExactCompactDocument) {
  test::TempDir dir;
  fs::path root = dir / "profile" / "nested";
  Queue queue;
  queue.recent = {{DiagnosticCode::CloudAsrFailed, 1700000000000}, {DiagnosticCode::EnginePanic, 5}};
  queue.accepted = {1, 2};
  ASSERT_TRUE(save(root, queue).ok());

  EXPECT_EQ(read_text(queue_path(root)),
            R"({"events":[],"receipts":[],"counters":[],"recent":[["cloud_asr_failed",1700000000000],["engine_panic",5]]})");
  EXPECT_EQ(mode_of(diagnostics_dir(root)), 0700u);
  EXPECT_EQ(mode_of(queue_path(root)), 0600u);
  EXPECT_TRUE(temp_files(diagnostics_dir(root)).empty());

  ASSERT_TRUE(save_document(root, {10, 20}).ok());
  EXPECT_EQ(read_text(acceptance_path(root)), R"({"accepted":[10,20]})");
  EXPECT_EQ(mode_of(acceptance_path(root)), 0600u);
}

TEST(QueueFilesTest, RoundTripKeepsOrderAndDropsAcceptedKey) {
  test::TempDir dir;
  Queue queue;
  Event first = sample_event();
  Event second = sample_event();
  second.id = "evt-2";
  queue.events = {first, second};
  Receipt receipt;
  receipt.event_id = "evt-0";
  receipt.outcome = Outcome::IngestionAccepted;
  queue.receipts = {receipt};
  queue.counters = {Counter{19000, DiagnosticCode::EnginePanic, Outcome::SendFailed, 4}};
  queue.recent = {{DiagnosticCode::RecorderExit, 9}};
  ASSERT_TRUE(save(dir.path(), queue).ok());

  auto loaded = load_checked(dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(*loaded, queue);
}

TEST(QueueFilesTest, LegacyAcceptedKeyIsReadAndGoneAfterNextSave) {
  test::TempDir dir;
  write_text(queue_path(dir.path()), R"({"events":[],"recent":[],"accepted":[11,12]})");
  auto loaded = load_checked(dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->accepted, (std::vector<uint64_t>{11, 12}));

  ASSERT_TRUE(save(dir.path(), *loaded).ok());
  EXPECT_EQ(read_text(queue_path(dir.path())), R"({"events":[],"receipts":[],"counters":[],"recent":[]})");
}

TEST(QueueFilesTest, QueueDocumentsReadOrRejected) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"only required keys", R"({"events":[],"recent":[]})", true, Kind::Io, ""},
      {"whitespace around", " \n{\"events\":[],\"recent\":[]}\n\t ", true, Kind::Io, ""},
      {"recent missing", R"({"events":[]})", false, Kind::InvalidData, "missing field `recent`"},
      {"events missing", R"({"recent":[]})", false, Kind::InvalidData, "missing field `events`"},
      {"extra key", R"({"events":[],"recent":[],"other":1})", false, Kind::InvalidData, "unknown field `other`"},
      {"key twice", R"({"events":[],"events":[],"recent":[]})", false, Kind::InvalidData, "duplicate field `events`"},
      {"unknown code", R"({"events":[],"recent":[["no_such_code",1]]})", false, Kind::InvalidData, "unknown variant `no_such_code`"},
      {"pair of three", R"({"events":[],"recent":[["engine_panic",1,2]]})", false, Kind::InvalidData, "trailing characters at line 1 column 42"},
      {"trailing text", R"({"events":[],"recent":[]}x)", false, Kind::InvalidData, "trailing characters"},
      {"not json", "garbage", false, Kind::InvalidData, "expected value"},
      {"truncated", R"({"events":[],"rec)", false, Kind::UnexpectedEof, "EOF while parsing"},
      {"empty file", "", false, Kind::UnexpectedEof, "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write_text(queue_path(dir.path()), c.text);
    auto loaded = load_checked(dir.path());
    EXPECT_EQ(loaded.ok(), c.ok);
    if (!loaded.ok()) {
      EXPECT_EQ(loaded.error().kind, c.kind);
      EXPECT_NE(loaded.error().message.find(c.message), std::string::npos) << loaded.error().message;
      EXPECT_EQ(load(dir.path()), Queue{});
      EXPECT_EQ(read_text(queue_path(dir.path())), c.text) << "a damaged file is left as it is";
    }
  }
}

TEST(QueueFilesTest, SizeLimitsAtTheBoundary) {
  const std::string queue_doc = R"({"events":[],"recent":[["engine_panic",3]]})";
  const std::string accepted_doc = R"({"accepted":[1,2,3]})";
  struct Case {
    bool queue;  // else the acceptance document
    std::size_t size;
    bool ok;
  };
  const std::vector<Case> cases = {
      {true, 2'000'000, true},
      {true, 2'000'001, false},
      {false, 4096, true},
      {false, 4097, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    test::TempDir dir;
    if (c.queue) {
      write_text(queue_path(dir.path()), padded(queue_doc, c.size));
      auto loaded = load_checked(dir.path());
      ASSERT_EQ(loaded.ok(), c.ok);
      if (c.ok) {
        EXPECT_EQ(loaded->recent.size(), 1u);
      } else {
        EXPECT_EQ(loaded.error(), (QueueFileError{Kind::InvalidData, 0, "Diagnostic queue exceeds the size limit"}));
        EXPECT_EQ(load(dir.path()), Queue{});
        EXPECT_EQ(fs::file_size(queue_path(dir.path())), c.size);
      }
    } else {
      write_text(acceptance_path(dir.path()), padded(accepted_doc, c.size));
      auto times = acceptance(dir.path(), {99});
      ASSERT_EQ(times.ok(), c.ok);
      if (c.ok) {
        EXPECT_EQ(*times, (std::vector<uint64_t>{1, 2, 3}));
      } else {
        EXPECT_EQ(times.error(), (QueueFileError{Kind::InvalidData, 0, "Invalid diagnostic acceptance counter"}));
      }
    }
  }
}

TEST(QueueFilesTest, AcceptanceDocumentsReadOrRejected) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"list", R"({"accepted":[4,5]})", true, Kind::Io, ""},
      {"empty list", R"({"accepted":[]})", true, Kind::Io, ""},
      {"key missing", R"({})", false, Kind::InvalidData, "missing field `accepted`"},
      {"extra key", R"({"accepted":[],"x":1})", false, Kind::InvalidData, "unknown field `x`"},
      {"negative time", R"({"accepted":[-1]})", false, Kind::InvalidData, "invalid value"},
      {"truncated", R"({"accepted":[4,)", false, Kind::UnexpectedEof, "EOF while parsing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write_text(acceptance_path(dir.path()), c.text);
    auto times = acceptance(dir.path(), {99});
    ASSERT_EQ(times.ok(), c.ok);
    if (!times.ok()) {
      EXPECT_EQ(times.error().kind, c.kind);
      EXPECT_NE(times.error().message.find(c.message), std::string::npos) << times.error().message;
    } else {
      EXPECT_NE(*times, (std::vector<uint64_t>{99}));
    }
  }
}

TEST(QueueFilesTest, UnreadableQueueIsAnIoErrorForCheckedLoad) {
  test::TempDir dir;
  // A folder where the document should be: it opens but cannot be read as a file.
  fs::create_directories(queue_path(dir.path()));
  auto loaded = load_checked(dir.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, Kind::Io);
  EXPECT_NE(loaded.error().code, 0);
  EXPECT_EQ(load(dir.path()), Queue{});
}

TEST(QueueFilesTest, FailedRenameLeavesPreviousDocumentAndNoTemporaryFile) {
  test::TempDir dir;
  // Earlier documents, then targets that cannot be replaced by a rename (non-empty folders).
  for (const fs::path& target : {queue_path(dir.path()), acceptance_path(dir.path())}) {
    fs::create_directories(target);
    write_text(target / "keep", "old");
  }
  Queue queue;
  queue.recent = {{DiagnosticCode::EnginePanic, 1}};
  auto saved = save(dir.path(), queue);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, Kind::Io);
  auto doc = save_document(dir.path(), {1});
  ASSERT_FALSE(doc.ok());

  EXPECT_EQ(read_text(queue_path(dir.path()) / "keep"), "old");
  EXPECT_EQ(read_text(acceptance_path(dir.path()) / "keep"), "old");
  EXPECT_TRUE(temp_files(diagnostics_dir(dir.path())).empty());
}

TEST(QueueFilesTest, SaveReplacesWholeAndTightensExistingFolder) {
  test::TempDir dir;
  fs::create_directories(diagnostics_dir(dir.path()));
  ::chmod(diagnostics_dir(dir.path()).c_str(), 0755);
  write_text(queue_path(dir.path()), std::string(5000, 'x'));
  ::chmod(queue_path(dir.path()).c_str(), 0644);

  ASSERT_TRUE(save(dir.path(), Queue{}).ok());
  EXPECT_EQ(read_text(queue_path(dir.path())), R"({"events":[],"receipts":[],"counters":[],"recent":[]})");
  EXPECT_EQ(mode_of(queue_path(dir.path())), 0600u);
  EXPECT_EQ(mode_of(diagnostics_dir(dir.path())), 0700u);
}

}  // namespace
}  // namespace vd::diagnostics
