// The start-up sweep after a simulated kill -9, a failed index insert and a lost index: the
// writer's scratch files go; every finished chunk stays on disk, listed again from a valid
// sidecar or kept and logged; everything outside the writer's naming is left alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "common/files.hpp"
#include "diagnostics/line_logger.hpp"
#include "engine/adapters/recording_chunk_writer/chunk_time.hpp"
#include "support/fake_logger.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::RecordingSource;
using ports::StoredRecordingChunk;

using test::kT;

constexpr std::string_view kForeign = "it is not named as the recorder names its files here";
constexpr std::string_view kLink = "it is a symlink, which is not followed";

void touch(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string text_of(const fs::path& p) { return read_file(p).value_or(""); }

// Every chunk the index lists, microphone first, each source in start order.
std::vector<StoredRecordingChunk> all_chunks(SqliteRecordingStore& store) {
  std::vector<StoredRecordingChunk> out;
  for (const auto& source : {RecordingSource::microphone(), RecordingSource::application("com.example.Talk")}) {
    auto chunks = store.chunks_for_source_range(source, 0, kT + 3'600'000);
    EXPECT_TRUE(chunks) << chunks.error().text();
    if (chunks) out.insert(out.end(), chunks->begin(), chunks->end());
  }
  return out;
}

TEST(OrphanSweep, RemovesScratchFilesAndKeepsEveryFinishedChunk) {
  test::TempDir dir;
  const fs::path root = dir.path() / "recording";
  auto opened = SqliteRecordingStore::open(root);
  ASSERT_TRUE(opened) << opened.error().text();
  std::optional<SqliteRecordingStore> store(std::move(opened).value());
  const RecordingSource mic = RecordingSource::microphone();
  const RecordingSource app = RecordingSource::application("com.example.Talk");
  ASSERT_TRUE(store->begin_session("s", kT));
  ASSERT_TRUE(store->begin_session("a b", kT));

  // Finished, indexed chunks: WAV and Opus, microphone and application.
  const auto wav = test::make_wav(std::vector<std::int16_t>(24000, 5));
  FileRecordingChunkWriter wav_writer(root, *store, false);
  FileRecordingChunkWriter opus_writer(root, *store, true);
  ASSERT_TRUE(wav_writer.write_wav_chunk({mic, "s", kT, kT + 1000, {wav}}));
  ASSERT_TRUE(opus_writer.write_wav_chunk({mic, "s", kT + 1000, kT + 2000, {wav}}));
  ASSERT_TRUE(opus_writer.write_wav_chunk({app, "a b", kT, kT + 5, {wav}}));
  // A chunk whose index insert failed after its files were moved into place (here its session
  // is unknown to the index, so the row is refused).
  auto refused = wav_writer.write_wav_chunk({mic, "lost/session", kT + 2000, kT + 3000, {wav}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("failed to index recording chunk: ", 0), 0u) << refused.error().text();
  const std::vector<StoredRecordingChunk> indexed = all_chunks(*store);
  ASSERT_EQ(indexed.size(), 3u);

  const fs::path day = root / "chunks/microphone/2024/12/12";
  const std::string orphan = chunk_stem(kT + 1000, kT + 2000, mic, "t");
  const std::string app_orphan = chunk_stem(kT, kT + 5, app, "a b");
  const std::string journaled = chunk_stem(kT + 3000, kT + 4000, mic, "s");
  const std::string refused_stem = chunk_stem(kT + 2000, kT + 3000, mic, "lost/session");

  // What a kill -9 leaves in the writer's scratch folder.
  const fs::path partials[] = {root / "partial" / (orphan + ".opus.partial"),
                               root / "partial" / (orphan + ".json.partial"),
                               root / "partial" / (app_orphan + ".wav.partial")};
  for (const auto& p : partials) touch(p);

  // Finished chunk files without a row whose sidecar is missing or does not hold for them. The
  // last two are whole chunks of another recording, copied in and then changed.
  const fs::path other_root = dir.path() / "other";
  auto other_store = SqliteRecordingStore::open(other_root).value();
  ASSERT_TRUE(other_store.begin_session("k", kT));
  auto copy_in = [&](bool compression, std::uint64_t start) {
    FileRecordingChunkWriter writer(other_root, other_store, compression);
    auto written = writer.write_wav_chunk({mic, "k", start, start + 10, {wav}});
    EXPECT_TRUE(written);
    const fs::path rel = written ? written->relative_path : fs::path("none");
    fs::copy_file(other_root / rel, root / rel);
    fs::copy_file(fs::path(other_root / rel).replace_extension("json"), fs::path(root / rel).replace_extension("json"));
    return root / rel;
  };
  struct Kept {
    std::string name;
    std::string reason;
  };
  const Kept kept[] = {
      {chunk_stem(kT + 10, kT + 20, mic, "k") + ".wav", "it has no sidecar"},
      {chunk_stem(kT + 20, kT + 30, mic, "k") + ".wav", "its sidecar is not valid: "},
      {chunk_stem(kT + 30, kT + 40, mic, "k") + ".wav", "its sidecar describes another chunk"},
      {chunk_stem(kT + 40, kT + 50, mic, "k") + ".wav", "its size differs from its sidecar's"},
      {chunk_stem(kT + 50, kT + 60, mic, "k") + ".opus", "its digest differs from its sidecar's"},
  };
  touch(day / kept[0].name, "RIFF");
  touch(day / kept[1].name, "RIFF");
  touch(fs::path(day / kept[1].name).replace_extension("json"), "{\"chunk_id\":");
  touch(day / kept[2].name, "RIFF");
  fs::copy_file(day / (chunk_stem(kT, kT + 1000, mic, "s") + ".json"),
                fs::path(day / kept[2].name).replace_extension("json"));
  fs::resize_file(copy_in(false, kT + 40), wav.size() - 2);
  const fs::path changed = copy_in(true, kT + 50);
  std::string opus_bytes = text_of(changed);
  opus_bytes.back() = static_cast<char>(opus_bytes.back() ^ 1);
  touch(changed, opus_bytes);

  // A compacted chunk's file awaiting its silence unlink belongs to the index.
  touch(day / (journaled + ".wav"));
  ASSERT_TRUE(store->connection().execute(
      "INSERT INTO recording_silence_unlinks(chunk_id, relative_path, byte_length) VALUES (?1, ?2, 1)",
      adapters::sqlite::Arguments{}.add(journaled).add("chunks/microphone/2024/12/12/" + journaled + ".wav")));

  // Not ours: other names, a chunk in the wrong date folder, a key mismatch, symlinks.
  const fs::path outside = dir.path() / "outside";
  touch(outside / (orphan + ".wav"));
  const fs::path foreign[] = {root / "partial" / "notes.txt",
                              root / "partial" / (orphan + ".wav"),
                              day / "readme.wav",
                              day / (orphan + ".wav.bak"),
                              root / "chunks/microphone/2024/12/13" / (orphan + ".wav"),
                              root / "chunks" / app.storage_key() / "2024/12/12" / (orphan + ".wav"),
                              root / "chunks/microphone/2024/12/x1" / (orphan + ".wav"),
                              root / "chunks" / "other" / "2024/12/12" / (orphan + ".wav"),
                              root / (orphan + ".wav")};
  for (const auto& p : foreign) touch(p);
  const fs::path linked = day / (chunk_stem(kT + 9, kT + 10, mic, "s") + ".wav");
  fs::create_symlink(outside / (orphan + ".wav"), linked);
  fs::create_directories(root / "chunks/microphone/2024/11");
  fs::create_directory_symlink(outside, root / "chunks/microphone/2024/11/30");

  auto check_untouched = [&] {
    for (const auto& p : foreign) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::exists(outside / (orphan + ".wav")));
    EXPECT_TRUE(fs::exists(day / (journaled + ".wav")));
    for (const auto& k : kept) EXPECT_TRUE(fs::exists(day / k.name)) << k.name;
    for (const auto& c : indexed) {
      EXPECT_TRUE(fs::exists(root / c.relative_path)) << c.relative_path;
      EXPECT_TRUE(fs::exists(fs::path(root / c.relative_path).replace_extension("json"))) << c.relative_path;
    }
  };

  // After the failed insert: scratch files go, the refused chunk is listed again.
  test::FakeLogger logger;
  auto report = sweep_orphaned_chunk_files(root, *store, logger);
  ASSERT_TRUE(report) << report.error().text();
  // The sidecar is scratch; the two audio files, of which nothing can be made, are kept aside.
  EXPECT_EQ(report->partial_files, 1u);
  EXPECT_EQ(report->bytes, 1u);
  EXPECT_EQ(report->moved_aside, 2u);
  EXPECT_EQ(report->reindexed_chunks, 1u);
  EXPECT_EQ(report->kept_chunks, std::size(kept));
  for (const auto& p : partials) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : {partials[0], partials[2]}) EXPECT_EQ(text_of(fs::path(p) += ".aside"), "x") << p;
  check_untouched();
  for (const auto& k : kept) {
    const std::string prefix = "kept unindexed chunk file chunks/microphone/2024/12/12/" + k.name + ": ";
    EXPECT_TRUE(std::any_of(logger.lines.begin(), logger.lines.end(),
                            [&](const std::string& l) { return l.rfind(prefix + k.reason, 0) == 0; }))
        << prefix << k.reason;
  }
  // Everything else the sweep left alone is named with why, once.
  const std::pair<std::string, std::string_view> others[] = {
      {"partial/notes.txt", kForeign},
      {"partial/" + orphan + ".wav", kForeign},
      {"chunks/microphone/2024/12/12/readme.wav", kForeign},
      {"chunks/microphone/2024/12/12/" + orphan + ".wav.bak", kForeign},
      {"chunks/microphone/2024/12/13/" + orphan + ".wav", kForeign},
      {"chunks/" + app.storage_key() + "/2024/12/12/" + orphan + ".wav", kForeign},
      {"chunks/microphone/2024/12/x1", kForeign},
      {"chunks/other", kForeign},
      {"chunks/microphone/2024/12/12/" + linked.filename().string(), kLink},
      // The user's link to a folder is followed: what it holds is judged as any folder's files.
      {"chunks/microphone/2024/11/30/" + orphan + ".wav", kForeign},
  };
  for (const auto& [rel, why] : others) {
    EXPECT_TRUE(logger.has("kept unlisted file " + rel + ": " + std::string(why))) << rel;
  }
  EXPECT_EQ(report->kept_other_files, std::size(others));
  EXPECT_TRUE(logger.has("removed 1 partial chunk files (1 bytes) left by an interrupted recorder"));
  EXPECT_TRUE(logger.has("re-indexed 1 finished chunks that the recording index did not list, from their sidecars"));
  std::vector<StoredRecordingChunk> expected = indexed;
  StoredRecordingChunk restored = indexed[0];
  restored.chunk_id = refused_stem;
  restored.session_id = "lost/session";
  restored.relative_path = "chunks/microphone/2024/12/12/" + refused_stem + ".wav";
  restored.start_unix_ms = kT + 2000;
  restored.end_unix_ms = kT + 3000;
  // The same order as `all_chunks`: the restored microphone chunk is the latest.
  expected.insert(expected.begin() + 2, restored);
  auto listed = all_chunks(*store);
  EXPECT_EQ(listed, expected);

  // The index lost (deleted, as a user may do with a damaged one): every chunk is listed again
  // with the row it had, its source named for the restored session.
  store.reset();
  for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root / name);
  store.emplace(SqliteRecordingStore::open(root).value());
  test::FakeLogger after_loss;
  auto rebuilt = sweep_orphaned_chunk_files(root, *store, after_loss);
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_EQ(rebuilt->partial_files, 0u);
  EXPECT_EQ(rebuilt->reindexed_chunks, 4u);
  // The file whose silence unlink the lost index had journaled has no sidecar: it is kept too.
  EXPECT_EQ(rebuilt->kept_chunks, std::size(kept) + 1);
  EXPECT_TRUE(
      after_loss.has("re-indexed 4 finished chunks that the recording index did not list, from their sidecars"));
  check_untouched();
  listed = all_chunks(*store);
  EXPECT_EQ(listed, expected);
  auto sources = store->available_sources(0, kT + 3'600'000);
  ASSERT_TRUE(sources) << sources.error().text();
  EXPECT_EQ(sources->size(), 2u);
  for (const auto& s : *sources) EXPECT_EQ(s.display_name, "Recorded audio");
  for (const auto& c : expected) {
    auto audio = store->read_chunk_audio(c);
    EXPECT_TRUE(audio) << c.relative_path;
  }

  // A further start finds nothing more to do and removes nothing.
  test::FakeLogger again_logger;
  auto again = sweep_orphaned_chunk_files(root, *store, again_logger);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->partial_files + again->reindexed_chunks, 0u);
  EXPECT_EQ(again->kept_chunks, std::size(kept) + 1);
  check_untouched();
}

// A writer stopped after its chunk's audio was in place and its sidecar written in full to
// `partial/`, just before that sidecar's rename: the chunk is finished and listed when the
// sidecar holds for its audio as a listed chunk's would. A torn sidecar is scratch, and the
// chunk is then described by its name and header, given its sidecar again and listed, when its
// audio is whole; audio that is not stays unlisted and is kept.
TEST(OrphanSweep, AChunkStoppedBeforeItsSidecarRenameIsFinishedOnlyWhenTheSidecarHolds) {
  enum class Damage { None, TornSidecar, ChangedAudio };
  struct Case {
    const char* name;
    bool compression;
    Damage damage;
  };
  const auto wav = test::make_wav(std::vector<std::int16_t>(2400, 7));
  const RecordingSource mic = RecordingSource::microphone();
  for (const Case c : {Case{"wav", false, Damage::None}, Case{"opus", true, Damage::None},
                       Case{"torn sidecar", false, Damage::TornSidecar},
                       Case{"torn sidecar of opus", true, Damage::TornSidecar},
                       Case{"changed opus audio", true, Damage::ChangedAudio}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // The chunk as the writer stores it, elsewhere; then its files as the stop left them here.
    const fs::path source_root = dir.path() / "written";
    auto source_store = SqliteRecordingStore::open(source_root).value();
    ASSERT_TRUE(source_store.begin_session("s", kT));
    FileRecordingChunkWriter writer(source_root, source_store, c.compression);
    auto written = writer.write_wav_chunk({mic, "s", kT, kT + 100, {wav}});
    ASSERT_TRUE(written) << written.error().text();
    const std::string rel = written->relative_path.string();
    const std::string sidecar_rel = fs::path(rel).replace_extension("json").string();

    const fs::path root = dir.path() / "recording";
    auto store = SqliteRecordingStore::open(root).value();
    fs::create_directories((root / rel).parent_path());
    fs::copy_file(source_root / rel, root / rel);
    const fs::path partial_sidecar = root / "partial" / (written->chunk_id + ".json.partial");
    fs::create_directories(partial_sidecar.parent_path());
    fs::copy_file(source_root / sidecar_rel, partial_sidecar);
    if (c.damage != Damage::None) fs::resize_file(partial_sidecar, fs::file_size(partial_sidecar) / 2);
    if (c.damage == Damage::ChangedAudio) {
      std::string bytes = text_of(root / rel);
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
      touch(root / rel, bytes);
    }

    test::FakeLogger logger;
    auto report = sweep_orphaned_chunk_files(root, store, logger);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_FALSE(fs::exists(partial_sidecar));
    EXPECT_TRUE(fs::exists(root / rel)) << "the audio is never removed";
    auto listed = store.chunks_for_source_range(mic, 0, kT + 3'600'000);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(report->finished_chunks, c.damage == Damage::None ? 1u : 0u);
    EXPECT_EQ(report->partial_files, c.damage == Damage::None ? 0u : 1u);
    if (c.damage == Damage::ChangedAudio) {
      EXPECT_EQ(report->kept_chunks, 1u);
      EXPECT_FALSE(fs::exists(root / sidecar_rel));
      EXPECT_TRUE(std::any_of(logger.lines.begin(), logger.lines.end(), [&](const std::string& l) {
        return l.rfind("kept unindexed chunk file " + rel + ": it has no sidecar, and it is not a whole Ogg Opus stream",
                       0) == 0;
      })) << logger.lines.size();
      EXPECT_TRUE(listed->empty());
      continue;
    }
    EXPECT_EQ(report->reindexed_chunks, 1u);
    EXPECT_EQ(report->rebuilt_sidecars, c.damage == Damage::None ? 0u : 1u);
    EXPECT_EQ(text_of(root / sidecar_rel), text_of(source_root / sidecar_rel));
    EXPECT_TRUE(logger.has(c.damage == Damage::None
                               ? "finished chunk " + rel + ": its sidecar was complete in partial/ and describes it exactly"
                               : "wrote the sidecar of chunk " + rel + " again from its name and header: it had none"));
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), *written);
    EXPECT_TRUE(store.read_chunk_audio(listed->front()));
  }
}

// Finished chunks whose sidecars are gone, found by a start whose index was lost too: each is
// described by its name and header and listed with the row it had, its sidecar written again;
// an application's bundle id comes from a sibling's sidecar, and without one the chunk is kept
// unlisted with why.
TEST(OrphanSweep, ChunksWithoutSidecarsAreListedFromTheirNamesAndHeaders) {
  struct Case {
    const char* name;
    RecordingSource source;
    bool compression;
    bool sibling;  // another chunk of the source keeps its sidecar
    bool listed;
  };
  const auto wav = test::make_wav(std::vector<std::int16_t>(4800, 0));
  for (const Case& c : {Case{"microphone wav", RecordingSource::microphone(), false, false, true},
                        Case{"application opus", RecordingSource::application("com.example.Talk"), true, true, true},
                        Case{"application alone", RecordingSource::application("com.example.Talk"), true, false,
                             false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path root = dir.path() / "recording";
    std::vector<StoredRecordingChunk> written;
    {
      auto store = SqliteRecordingStore::open(root).value();
      ASSERT_TRUE(store.begin_session("1-k-2-0", kT));
      FileRecordingChunkWriter writer(root, store, c.compression);
      for (int i = 0; i < (c.sibling ? 2 : 1); ++i) {
        auto chunk = writer.write_wav_chunk({c.source, "1-k-2-0", kT + i * 200u, kT + (i + 1) * 200u, {wav}});
        ASSERT_TRUE(chunk) << chunk.error().text();
        written.push_back(*chunk);
      }
    }
    const fs::path sidecar = fs::path(root / written[0].relative_path).replace_extension("json");
    const std::string sidecar_text = text_of(sidecar);
    fs::remove(sidecar);
    for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root / name);

    auto store = SqliteRecordingStore::open(root).value();
    test::FakeLogger logger;
    auto report = sweep_orphaned_chunk_files(root, store, logger);
    ASSERT_TRUE(report) << report.error().text();
    auto listed = store.chunks_for_source_range(c.source, 0, kT + 3'600'000);
    ASSERT_TRUE(listed) << listed.error().text();
    const std::string rel = written[0].relative_path.string();
    if (c.listed) {
      EXPECT_EQ(*listed, written);
      EXPECT_EQ(report->rebuilt_sidecars, 1u);
      EXPECT_EQ(text_of(sidecar), sidecar_text);
      EXPECT_TRUE(logger.has("wrote the sidecar of chunk " + rel + " again from its name and header: it had none"));
    } else {
      EXPECT_TRUE(listed->empty());
      EXPECT_FALSE(fs::exists(sidecar));
      EXPECT_TRUE(fs::exists(root / rel));
      EXPECT_TRUE(logger.has("kept unindexed chunk file " + rel +
                             ": it has no sidecar, and the application it recorded is named by no sidecar and no row "
                             "of the index"));
    }
  }
}

// The end of the Ogg page that ends nearest after `at`: where a cut leaves whole pages only.
std::size_t page_end_after(const std::string& bytes, std::size_t at) {
  std::size_t pos = 0;
  while (pos + 27 <= bytes.size()) {
    const std::size_t segments = static_cast<unsigned char>(bytes[pos + 26]);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(bytes[pos + 27 + i]);
    pos += 27 + segments + body;
    if (pos >= at) return pos;
  }
  return pos;
}

// Audio a stopped or failed writer left in `partial/`, or a finished chunk in its folder whose
// sidecar is gone, is never removed. Whole audio is finished from its name and header and
// listed; audio cut short is mended (a WAV to its whole frames, an Opus stream to its last whole
// page, or only marked as ended when the cut fell at a page's end) and listed ending where its
// audio ends, never with the whole time of its name; a name that cannot be true (it ends before
// it starts, or gives far less time than its audio holds) is kept aside, unlisted and logged.
// Every file swept into place is private (0600), whatever mode it was left with.
TEST(OrphanSweep, LeftAudioIsListedOnlyWithTheTimesItsAudioBearsOut) {
  enum class Left { AudioOnly, PairWithoutFolder, TornSidecar, CutShort, CutAtPage, HeaderOnly, Empty };
  enum class Where { Partial, Folder };
  struct Case {
    const char* name;
    RecordingSource source;
    bool compression;
    Left left;
    Where where;
    std::uint64_t audio_s;   // seconds of audio written
    std::int64_t name_ms;    // the time its name gives: its end less its start
    const char* outcome;
  };
  const RecordingSource app = RecordingSource::application("com.example.Talk");
  const RecordingSource mic = RecordingSource::microphone();
  const Where P = Where::Partial, F = Where::Folder;
  for (const Case& c : {
           Case{"wav without a sidecar", mic, false, Left::AudioOnly, P, 1, 1000, "listed whole"},
           Case{"opus without a sidecar", mic, true, Left::AudioOnly, P, 1, 1000, "listed whole"},
           Case{"application wav, its sidecar torn", app, false, Left::TornSidecar, P, 1, 1000, "listed whole"},
           Case{"wav and sidecar, date folder gone", mic, false, Left::PairWithoutFolder, P, 1, 1000, "listed whole"},
           Case{"opus and sidecar, date folder gone", mic, true, Left::PairWithoutFolder, P, 1, 1000, "listed whole"},
           Case{"wav within the clock's tolerance of its name", mic, false, Left::AudioOnly, P, 1, 2500,
                "listed whole"},
           Case{"wav cut short at 0.8 s", mic, false, Left::CutShort, P, 1, 1000, "listed to its audio's end"},
           Case{"wav of 14 s cut short at 5 s", mic, false, Left::CutShort, P, 14, 14000, "listed to its audio's end"},
           Case{"opus cut short", mic, true, Left::CutShort, P, 10, 10000, "listed to its audio's end"},
           Case{"opus cut at a page's end", mic, true, Left::CutAtPage, P, 10, 10000, "listed to its audio's end"},
           Case{"wav header alone", mic, false, Left::HeaderOnly, P, 1, 1000, "removed: it holds no audio"},
           Case{"empty opus", mic, true, Left::Empty, P, 1, 1000, "removed: it holds no audio"},
           Case{"opus headers alone", mic, true, Left::HeaderOnly, P, 1, 1000, "kept aside"},
           Case{"wav whose name ends before it starts", mic, false, Left::AudioOnly, P, 1, -5000, "kept aside"},
           Case{"opus whose name gives far less time than its audio", mic, true, Left::AudioOnly, P, 10, 1000,
                "kept aside"},
           Case{"wav in its folder, cut short", mic, false, Left::CutShort, F, 14, 14000,
                "listed to its audio's end"},
           Case{"opus in its folder, cut short", mic, true, Left::CutShort, F, 10, 10000,
                "listed to its audio's end"},
           Case{"opus in its folder, cut at a page's end", mic, true, Left::CutAtPage, F, 10, 10000,
                "listed to its audio's end"},
           Case{"wav in its folder whose name ends before it starts", mic, false, Left::AudioOnly, F, 1, -5000,
                "kept unlisted"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> held(24000 * c.audio_s);
    for (std::size_t i = 0; i < held.size(); ++i) held[i] = static_cast<std::int16_t>((i * 31) % 3000 - 1500);
    const auto wav = test::make_wav(held);
    test::TempDir dir;
    const fs::path source_root = dir.path() / "written";
    auto source_store = SqliteRecordingStore::open(source_root).value();
    ASSERT_TRUE(source_store.begin_session("1-k-2-0", kT));
    auto written = FileRecordingChunkWriter(source_root, source_store, c.compression)
                       .write_wav_chunk({c.source, "1-k-2-0", kT, kT + c.audio_s * 1000, {wav}});
    ASSERT_TRUE(written) << written.error().text();
    // The file as its name gives it.
    const std::uint64_t name_end = kT + static_cast<std::uint64_t>(static_cast<std::int64_t>(c.name_ms));
    const std::string stem = chunk_stem(kT, name_end, c.source, "1-k-2-0");
    const std::string extension = c.compression ? ".opus" : ".wav";
    const std::string rel = written->relative_path.parent_path().string() + "/" + stem + extension;
    const fs::path root = dir.path() / "recording";
    {
      // The recorder names its session's source in the index before any chunk.
      auto store = SqliteRecordingStore::open(root).value();
      ASSERT_TRUE(store.begin_session("1-k-2-0", kT));
      ASSERT_TRUE(store.snapshot_source("1-k-2-0", c.source, "Talk"));
    }
    const fs::path partial = root / "partial";
    fs::create_directories(partial);
    const fs::path left = c.where == Where::Partial ? partial / (stem + extension + ".partial") : root / rel;
    const fs::path staged_sidecar = partial / (stem + ".json.partial");
    fs::create_directories(left.parent_path());
    fs::copy_file(source_root / written->relative_path, left);
    if (c.left == Left::PairWithoutFolder || c.left == Left::TornSidecar) {
      ASSERT_EQ(stem, written->chunk_id);
      fs::copy_file(fs::path(source_root / written->relative_path).replace_extension("json"), staged_sidecar);
    }
    if (c.left == Left::TornSidecar) fs::resize_file(staged_sidecar, fs::file_size(staged_sidecar) - 20);
    const std::size_t cut_wav = c.audio_s == 1 ? 44 + 19200 * 2 + 1 : 44 + 5 * 48000 + 1;
    if (c.left == Left::CutShort) fs::resize_file(left, c.compression ? fs::file_size(left) / 2 + 7 : cut_wav);
    if (c.left == Left::CutAtPage) fs::resize_file(left, page_end_after(text_of(left), fs::file_size(left) / 2));
    if (c.left == Left::HeaderOnly) fs::resize_file(left, c.compression ? 200 : 44);
    if (c.left == Left::Empty) fs::resize_file(left, 0);
    if (c.left == Left::AudioOnly && c.where == Where::Partial) fs::create_directories((root / rel).parent_path());
    ::chmod(left.c_str(), 0644);

    auto store = SqliteRecordingStore::open(root).value();
    test::FakeLogger logger;
    auto report = sweep_orphaned_chunk_files(root, store, logger);
    ASSERT_TRUE(report) << report.error().text();
    auto listed = store.chunks_for_source_range(c.source, 0, kT + 3'600'000);
    ASSERT_TRUE(listed);
    std::string outcome;
    if (listed->size() == 1) {
      const StoredRecordingChunk& row = listed->front();
      auto audio = store.read_chunk_audio(row);
      ASSERT_TRUE(audio) << audio.error().text;
      const std::uint64_t audio_ms = (audio->size() - 44) / 48;
      outcome = row.end_unix_ms == name_end && audio_ms == c.audio_s * 1000 ? "listed whole"
                : row.end_unix_ms < name_end && row.end_unix_ms == kT + audio_ms ? "listed to its audio's end"
                                                                                 : "listed with other times";
      EXPECT_EQ(row.chunk_id, stem);
      EXPECT_EQ(row.start_unix_ms, kT);
      EXPECT_EQ(row.source, c.source);
      const fs::path sidecar = fs::path(root / rel).replace_extension("json");
      EXPECT_EQ(test::mode_of(root / rel), 0600u);
      EXPECT_EQ(test::mode_of(sidecar), 0600u);
      // The sidecar holds the row: a later start that lost the index lists the same.
      auto side = json::from_text<ChunkSideMetadata>(text_of(sidecar));
      ASSERT_TRUE(side);
      EXPECT_EQ(side->end_unix_ms, row.end_unix_ms);
      for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root / name);
      auto rebuilt = SqliteRecordingStore::open(root).value();
      test::FakeLogger again;
      ASSERT_TRUE(sweep_orphaned_chunk_files(root, rebuilt, again));
      auto relisted = rebuilt.chunks_for_source_range(c.source, 0, kT + 3'600'000);
      ASSERT_TRUE(relisted);
      EXPECT_EQ(*relisted, *listed);
    } else if (listed->empty() && fs::exists(fs::path(left) += ".aside")) {
      outcome = "kept aside";
      EXPECT_TRUE(std::any_of(logger.lines.begin(), logger.lines.end(), [&](const std::string& l) {
        return l.starts_with("kept partial/" + left.filename().string() + " aside as partial/" +
                             left.filename().string() + ".aside, unlisted: ");
      }));
    } else if (listed->empty() && c.where == Where::Folder && fs::exists(left)) {
      outcome = "kept unlisted";
      EXPECT_TRUE(logger.has("kept unindexed chunk file " + rel +
                             ": it has no sidecar, and its times cannot be true: it ends at " +
                             std::to_string(name_end) + ", not after it starts at " + std::to_string(kT)));
    } else if (listed->empty() && report->partial_files == 1 && fs::is_empty(partial)) {
      outcome = "removed: it holds no audio";
    } else {
      outcome = "lost or unlisted";
    }
    EXPECT_EQ(outcome, c.outcome);
    if (c.where == Where::Partial) {
      EXPECT_FALSE(fs::exists(left));
    }
    EXPECT_FALSE(fs::exists(staged_sidecar));
    if (c.left == Left::CutShort && !c.compression && c.audio_s == 1) {
      EXPECT_TRUE(logger.has("finished chunk " + rel +
                             " from partial/: its name and header say what it is; its audio was cut short: its header "
                             "now gives the 38400 bytes of audio it holds, of 48000"));
    }
    if (c.name_ms < 0 && c.where == Where::Partial) {
      EXPECT_TRUE(logger.has("kept partial/" + left.filename().string() + " aside as partial/" +
                             left.filename().string() + ".aside, unlisted: its times cannot be true: it ends at " +
                             std::to_string(name_end) + ", not after it starts at " + std::to_string(kT)));
    }
  }
}

// Links at each level of the recording folders. A link to a folder, at any level (the user
// moved it to another disk and linked it back), is recorded through, and after the index is
// lost every chunk behind it is listed again; it stays a link, its target keeping what else
// it holds.
TEST(ChunkFolderLinks, AFolderLinkAtAnyLevelIsRecordedThroughAndListedAgain) {
  const RecordingSource mic = RecordingSource::microphone();
  const auto wav = test::make_wav(std::vector<std::int16_t>(2400, 7));
  // Another disk where there is one (tmpfs), so that files cross a device on their way.
  const fs::path shm = "/dev/shm";
  const bool other_disk = fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0;
  for (const std::string linked : {"", "chunks", "chunks/microphone", "chunks/microphone/2024",
                                   "chunks/microphone/2024/12/12", "partial"}) {
    for (const bool compression : {false, true}) {
      SCOPED_TRACE((linked.empty() ? std::string("the root") : linked) + (compression ? ", opus" : ", wav"));
      test::TempDir dir;
      std::string target_pattern = ((other_disk ? shm : dir.path()) / "vd-linked-XXXXXX").string();
      ASSERT_NE(::mkdtemp(target_pattern.data()), nullptr);
      const fs::path target = target_pattern;
      struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
      } cleanup{target};
      const fs::path root = dir.path() / "recording";
      const fs::path link = linked.empty() ? root : root / linked;
      fs::create_directories(link.parent_path());
      fs::create_directory_symlink(target, link);
      touch(target / "theirs.txt", "theirs");
      std::vector<StoredRecordingChunk> written;
      test::FakeLogger logger;
      {
        auto store = SqliteRecordingStore::open(root).value();
        ASSERT_TRUE(store.begin_session("s", kT));
        FileRecordingChunkWriter writer(root, store, compression);
        writer.set_logger(&logger);
        for (std::uint64_t i = 0; i < 2; ++i) {
          auto chunk = writer.write_wav_chunk({mic, "s", kT + i * 100, kT + (i + 1) * 100, {wav}});
          ASSERT_TRUE(chunk) << chunk.error().text();
          written.push_back(*chunk);
        }
      }
      EXPECT_TRUE(logger.lines.empty()) << logger.lines.front();
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(text_of(target / "theirs.txt"), "theirs");
      for (const auto& e : fs::directory_iterator(root / "partial")) EXPECT_EQ(e.path().filename(), "theirs.txt");
      for (const auto& w : written) {
        struct stat st{};
        ASSERT_EQ(::stat((root / w.relative_path).c_str(), &st), 0) << w.relative_path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
      }

      // The index lost: every chunk is listed again, through the user's link, and covers.
      for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root / name);
      auto store = SqliteRecordingStore::open(root).value();
      test::FakeLogger sweep_logger;
      auto report = sweep_orphaned_chunk_files(root, store, sweep_logger);
      ASSERT_TRUE(report) << report.error().text();
      EXPECT_EQ(report->reindexed_chunks, 2u);
      EXPECT_EQ(report->kept_other_files, linked.empty() ? 0u : 1u);  // theirs.txt
      auto listed = store.chunks_for_source_range(mic, 0, kT + 3'600'000);
      ASSERT_TRUE(listed);
      EXPECT_EQ(*listed, written);
      auto covered = store.coverage_for_source(mic, kT, kT + 200);
      ASSERT_TRUE(covered);
      ASSERT_EQ(covered->intervals.size(), 1u);
      EXPECT_TRUE(covered->intervals[0].state.is_covered());
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(text_of(target / "theirs.txt"), "theirs");
    }
  }
}

// What stands where the recorder keeps a folder and cannot hold chunks (a link to a file, a
// link that dangles, a link that loops, a file) is moved aside, its target untouched, and said;
// the writer records into a new folder, and the sweep enters none of them.
TEST(ChunkFolderLinks, WhatCannotHoldChunksIsMovedAsideAndSaid) {
  const RecordingSource mic = RecordingSource::microphone();
  const auto wav = test::make_wav(std::vector<std::int16_t>(2400, 7));
  struct Case {
    const char* name;
    const char* what;
  };
  for (const Case& c : {Case{"link to a file", "a link to something that is not a folder"},
                        Case{"dangling link", "a link that leads to no folder (No such file or directory)"},
                        Case{"looping link", "a link that leads to no folder (Too many levels of symbolic links)"},
                        Case{"file", "not a folder"}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path root = dir.path() / "recording";
    const fs::path year = root / "chunks/microphone/2024";
    fs::create_directories(year.parent_path());
    const fs::path file = dir.path() / "theirs.txt";
    touch(file, "theirs");
    const std::string_view name = c.name;
    if (name == "link to a file") fs::create_symlink(file, year);
    if (name == "dangling link") fs::create_symlink(dir.path() / "unmounted", year);
    if (name == "looping link") fs::create_symlink(year, year);
    if (name == "file") touch(year, "theirs");

    // The sweep at start-up leaves it where it is, and says so.
    auto store = SqliteRecordingStore::open(root).value();
    test::FakeLogger sweep_logger;
    ASSERT_TRUE(sweep_orphaned_chunk_files(root, store, sweep_logger));
    EXPECT_TRUE(sweep_logger.has(std::string("kept unlisted file chunks/microphone/2024: ") +
                                 (name == "file" ? std::string(kForeign) : std::string(kLink))))
        << sweep_logger.lines.size();

    ASSERT_TRUE(store.begin_session("s", kT));
    FileRecordingChunkWriter writer(root, store, false);
    test::FakeLogger logger;
    writer.set_logger(&logger);
    auto chunk = writer.write_wav_chunk({mic, "s", kT, kT + 100, {wav}});
    ASSERT_TRUE(chunk) << chunk.error().text();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(year)));
    EXPECT_TRUE(logger.has("moved chunks/microphone/2024 aside to 2024.aside: it is " + std::string(c.what) +
                           " where the recorder keeps a folder, and cannot hold chunks; recording goes on in a new "
                           "folder"))
        << (logger.lines.empty() ? "" : logger.lines.front());
    EXPECT_EQ(text_of(file), "theirs");
    auto listed = store.chunks_for_source_range(mic, 0, kT + 3'600'000);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
  }
}

// A copy to the user's other disk stopped before its rename leaves a hidden copy beside the
// final name and the whole file in `partial/`: the next start moves it again and lists it.
TEST(ChunkFolderLinks, AStoppedCopyToAnotherDiskIsFinishedFromPartial) {
  const RecordingSource mic = RecordingSource::microphone();
  test::TempDir dir;
  const fs::path root = dir.path() / "recording";
  auto store = SqliteRecordingStore::open(root).value();
  ASSERT_TRUE(store.begin_session("s", kT));
  const auto wav = test::make_wav(std::vector<std::int16_t>(2400, 7));
  const fs::path other = dir.path() / "written";
  auto other_store = SqliteRecordingStore::open(other).value();
  ASSERT_TRUE(other_store.begin_session("s", kT));
  auto chunk = FileRecordingChunkWriter(other, other_store, false).write_wav_chunk({mic, "s", kT, kT + 100, {wav}});
  ASSERT_TRUE(chunk);
  const fs::path final_audio = root / chunk->relative_path;
  fs::create_directories(final_audio.parent_path());
  fs::create_directories(root / "partial");
  fs::copy_file(other / chunk->relative_path, root / "partial" / (final_audio.filename().string() + ".partial"));
  fs::copy_file(fs::path(other / chunk->relative_path).replace_extension("json"),
                root / "partial" / (chunk->chunk_id + ".json.partial"));
  const fs::path moving = final_audio.parent_path() / ("." + final_audio.filename().string() + ".moving");
  touch(moving, "RIFF");

  test::FakeLogger logger;
  auto report = sweep_orphaned_chunk_files(root, store, logger);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_FALSE(fs::exists(moving));
  EXPECT_TRUE(fs::is_empty(root / "partial"));
  auto listed = store.chunks_for_source_range(mic, 0, kT + 3'600'000);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), *chunk);
}

}  // namespace
}  // namespace vd::adapters

namespace vd::adapters {
namespace {

using domain::RecordingSource;
using ports::StoredRecordingChunk;
using test::kT;

// An index that an older sweep left with a row listed from a name that ends before it starts.
// Until the next start the row is passed over: retention, the quota, coverage, the storage
// summary and the range suggestions all go on from the other rows. The next start unlists it
// and keeps its file aside from the listing, with why.
TEST(OrphanSweep, AnUntrueRowHoldsUpNothingAndIsUnlistedAtTheNextStart) {
  const RecordingSource mic = RecordingSource::microphone();
  test::TempDir dir;
  const fs::path root = dir.path() / "recording";
  auto store = SqliteRecordingStore::open(root).value();
  ASSERT_TRUE(store.begin_session("s", kT));
  ASSERT_TRUE(store.snapshot_source("s", mic, "Microphone"));
  std::vector<std::int16_t> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 31) % 3000 - 1500);
  const auto wav = test::make_wav(samples);
  FileRecordingChunkWriter writer(root, store, false);
  auto good = writer.write_wav_chunk({mic, "s", kT, kT + 1000, {wav}});
  ASSERT_TRUE(good) << good.error().text();
  // What the older sweep did with a valid WAV named [T + 9000, T + 4000): file, sidecar and row.
  StoredRecordingChunk reversed = *good;
  reversed.start_unix_ms = kT + 9000;
  reversed.end_unix_ms = kT + 4000;
  reversed.chunk_id = chunk_stem(reversed.start_unix_ms, reversed.end_unix_ms, mic, "s");
  reversed.relative_path = good->relative_path.parent_path() / (reversed.chunk_id + ".wav");
  fs::copy_file(root / good->relative_path, root / reversed.relative_path);
  touch(fs::path(root / reversed.relative_path).replace_extension("json"),
        json::to_pretty(sidecar_of(reversed)) + "\n");
  ASSERT_TRUE(store.persist_finalized_chunk(reversed));

  auto coverage = store.coverage_for_source(mic, kT, kT + 10000);
  ASSERT_TRUE(coverage) << coverage.error().text();
  EXPECT_TRUE(coverage->intervals.front().state.is_covered());
  EXPECT_EQ(coverage->intervals.front().range.end_unix_ms, kT + 1000);
  auto summary = SqliteRecordingStore::storage_summary(root);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->duration_ms, 1000u);
  EXPECT_EQ(summary->unavailable_chunks, 1u);
  for (const bool read_only : {true, false}) {
    auto suggested = read_only ? recording_suggestion::suggest_recording_ranges_read_only(store, kT, kT + 10000)
                               : recording_suggestion::suggest_recording_ranges(store, kT, kT + 10000);
    EXPECT_TRUE(suggested) << suggested.error().text();
  }
  // Retention with a quota of nothing: the good chunk goes, the untrue row is left to the sweep.
  auto cleaned = store.cleanup(kT + 20000, 3'600'000, 0);
  ASSERT_TRUE(cleaned) << cleaned.error().text();
  EXPECT_EQ(cleaned->deleted_chunk_ids, std::vector<std::string>{good->chunk_id});

  test::FakeLogger logger;
  auto report = sweep_orphaned_chunk_files(root, store, logger);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->unlisted_rows, 1u);
  EXPECT_TRUE(logger.has("unlisted chunk row " + reversed.chunk_id +
                         ": recording index query failed: recording range start must be before end: start_unix_ms=" +
                         std::to_string(kT + 9000) + " end_unix_ms=" + std::to_string(kT + 4000)));
  const std::string rel = reversed.relative_path.string();
  EXPECT_TRUE(logger.has("kept unindexed chunk file " + rel + ": its times cannot be true: it ends at " +
                         std::to_string(kT + 4000) + ", not after it starts at " + std::to_string(kT + 9000)));
  EXPECT_TRUE(fs::exists(root / rel));
  auto count = store.connection().fetch_one("SELECT COUNT(*) FROM recording_chunks");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count->get_i64(0), 0);
}

// A sweep whose move of a good sidecar fails (something else holds its name beside the audio)
// keeps that sidecar in `partial/`, never removing it as scratch: the chunk is listed from it,
// and a later start, once the name is free, moves it into place.
TEST(OrphanSweep, ASidecarWhoseMoveFailsIsKeptAndTheChunkListedFromIt) {
  const RecordingSource app = RecordingSource::application("com.example.Talk");
  test::TempDir dir;
  const fs::path source_root = dir.path() / "written";
  auto source_store = SqliteRecordingStore::open(source_root).value();
  ASSERT_TRUE(source_store.begin_session("s", kT));
  auto written = FileRecordingChunkWriter(source_root, source_store, true)
                     .write_wav_chunk({app, "s", kT, kT + 100, {test::make_wav(std::vector<std::int16_t>(2400, 7))}});
  ASSERT_TRUE(written) << written.error().text();
  const std::string rel = written->relative_path.string();
  const std::string sidecar_rel = fs::path(rel).replace_extension("json").string();

  // Stopped before the sidecar's move; the sidecar's name is taken by a folder.
  const fs::path root = dir.path() / "recording";
  auto store = SqliteRecordingStore::open(root).value();
  fs::create_directories(root / sidecar_rel / "x");
  fs::copy_file(source_root / rel, root / rel);
  const fs::path partial_sidecar = root / "partial" / (written->chunk_id + ".json.partial");
  fs::create_directories(partial_sidecar.parent_path());
  fs::copy_file(source_root / sidecar_rel, partial_sidecar);

  test::FakeLogger logger;
  auto report = sweep_orphaned_chunk_files(root, store, logger);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(text_of(partial_sidecar), text_of(source_root / sidecar_rel));
  EXPECT_EQ(report->partial_files, 0u);
  EXPECT_TRUE(logger.has("could not finish chunk " + rel + ": " + errno_text(EEXIST) +
                         "; its sidecar stays in partial/ for the next start"));
  auto listed = store.chunks_for_source_range(app, 0, kT + 3'600'000);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), *written);

  // The name freed: the next start moves it into place, the chunk still listed once.
  fs::remove_all(root / sidecar_rel);
  test::FakeLogger later;
  ASSERT_TRUE(sweep_orphaned_chunk_files(root, store, later));
  EXPECT_FALSE(fs::exists(partial_sidecar));
  EXPECT_EQ(text_of(root / sidecar_rel), text_of(source_root / sidecar_rel));
  listed = store.chunks_for_source_range(app, 0, kT + 3'600'000);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace vd::adapters
