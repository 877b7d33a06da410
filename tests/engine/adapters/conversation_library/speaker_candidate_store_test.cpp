// The unknown-speaker candidate store: the captures it reads (in file order, with their audio)
// and the preview clips it writes, only into private folders of this user and never through a
// link planted in the preview folder.

#include "adapters/conversation_library/speaker_candidate_store.hpp"

#include <sys/stat.h>

#include "adapters/run_store/run_layout.hpp"
#include "engine/adapters/conversation_library/edit_fixture.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using CandidateKind = ports::SpeakerCandidateStoreError::Kind;
using test::put;
using test::slurp;

using test::kRun;

std::string record(std::uint64_t start) {
  return R"({"capture_start_ms":)" + std::to_string(start) +
         R"(,"source_audio":{"audio_id":"a","relative_path":"r","content_type":"audio/wav"},"text":"t",)"
         R"("segments":[{"speaker_id":"UNKNOWN","start_ms":0,"end_ms":7000,"text":"t"}]})";
}

class CandidateStoreTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    put(run_dir(kRun) / "sources/microphone/source.json", "\"microphone\"");
  }
  fs::path captures() const { return run_dir(kRun) / "sources/microphone/captures"; }
  fs::path audio(std::uint64_t n) const {
    return audio_root_ / "runs" / kRun / "sources/microphone/audios" / (capture_stem(n) + ".wav");
  }
  fs::path previews() const { return dir_ / "runtime/viduza-dazo/speaker-candidates"; }
  FileSystemSpeakerCandidateStore store() const { return {text_root_, audio_root_, previews()}; }
};

TEST_F(CandidateStoreTest, CapturesComeInFileOrderWithTheirAudio) {
  for (std::uint64_t n : {1, 2, 10}) {
    put(captures() / ("capture-" + std::to_string(n) + ".json"), record(n * 1000));
    put(audio(n), "RIFF");
  }
  put(captures() / "capture-1.audio.json", "not a capture");
  auto s = store();
  auto read = s.read_candidate_captures(kRun);
  ASSERT_TRUE(read.ok()) << read.error().text();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].capture_index, 1u);
  EXPECT_EQ((*read)[1].capture_index, 10u);
  EXPECT_EQ((*read)[2].capture_index, 2u);
  EXPECT_EQ((*read)[1].capture_start_ms, 10000u);
  EXPECT_EQ((*read)[1].audio_path, audio(10));
  EXPECT_EQ((*read)[1].segments.at(0).speaker_id, "UNKNOWN");

  fs::remove(audio(2));
  EXPECT_EQ(s.read_candidate_captures(kRun).error().text(),
            "failed to read transcription run: source audio was not found: " + audio(2).string());
  put(audio(2), "RIFF");
  put(captures() / "capture-3.json", "{}");
  EXPECT_EQ(s.read_candidate_captures(kRun).error().kind, CandidateKind::ParseRunCapture);

  for (const std::string bad : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_EQ(s.read_candidate_captures(bad).error().kind, CandidateKind::InvalidRunId) << bad;
    EXPECT_EQ(s.write_preview(bad, "p", {}).error().kind, CandidateKind::InvalidRunId) << bad;
  }
  EXPECT_EQ(s.read_candidate_captures("missing").error().text(), "transcription run was not found: missing");
}

TEST_F(CandidateStoreTest, PreviewsGoIntoPrivateFoldersAndReplaceEachOther) {
  auto s = store();
  for (const std::string bad : {"a.b", "a b", "é", ""}) {
    EXPECT_EQ(s.write_preview(kRun, bad, {1}).error().kind, CandidateKind::InvalidCandidateId) << bad;
  }
  ASSERT_TRUE(s.write_preview(kRun, "mic-unknown-1_x", {1, 2}).ok());
  auto second = s.write_preview(kRun, "mic-unknown-1_x", {3});
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(*second, previews() / kRun / "mic-unknown-1_x.wav");
  EXPECT_EQ(slurp(*second), "\x03");
  for (const fs::path& p : {previews().parent_path(), previews(), previews() / kRun}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  struct stat st {};
  ASSERT_EQ(::stat(second->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(previews() / kRun), fs::directory_iterator()), 1);
}

TEST_F(CandidateStoreTest, LinksPlantedInThePreviewFolderAreNotFollowed) {
  const fs::path elsewhere = dir_ / "elsewhere";
  put(elsewhere / "victim", "keep");
  auto s = store();
  ASSERT_TRUE(s.write_preview(kRun, "warm-up", {1}).ok());

  // A run folder that is a link to another folder is refused.
  fs::create_directory_symlink(elsewhere, previews() / "linked");
  auto linked = s.write_preview("linked", "p", {9});
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().kind, CandidateKind::CreatePreviewDirectory);
  EXPECT_FALSE(fs::exists(elsewhere / "p.wav"));

  // Links at the temporary or the final name are replaced, not written through.
  fs::create_symlink(elsewhere / "victim", previews() / kRun / (".p-" + std::to_string(::getpid()) + ".tmp"));
  fs::create_symlink(elsewhere / "victim", previews() / kRun / "q.wav");
  ASSERT_TRUE(s.write_preview(kRun, "p", {7}).ok());
  ASSERT_TRUE(s.write_preview(kRun, "q", {8}).ok());
  EXPECT_EQ(slurp(elsewhere / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(previews() / kRun / "q.wav"));
  EXPECT_EQ(slurp(previews() / kRun / "q.wav"), "\x08");
}

TEST(CandidatePreviewFolder, TheRuntimeFolderOrElseTheCacheFolderNeverTmp) {
  auto env = [](std::vector<std::pair<std::string, std::string>> vars) {
    platform::Environment e;
    for (auto& [k, v] : vars) e.set(k, v);
    return e;
  };
  EXPECT_EQ(FileSystemSpeakerCandidateStore::preview_directory(
                env({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}})),
            "/run/user/1000/viduza-dazo/speaker-candidates");
  EXPECT_EQ(FileSystemSpeakerCandidateStore::preview_directory(
                env({{"XDG_RUNTIME_DIR", "relative"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/u"}})),
            "/c/viduza-dazo/speaker-candidates");
}

}  // namespace
}  // namespace vd::adapters
