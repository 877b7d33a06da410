// The silence proof of one chunk file, the synthesized silent WAV, and the unlink journal.

#include <atomic>
#include <chrono>
#include <fstream>

#include "adapters/recording_store/silence.hpp"
#include "common/hash.hpp"
#include "store_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::testing {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class Silence : public StoreTest {
 protected:
  // A 24 kHz mono chunk row for the file at `name`, its byte length taken from the file.
  ports::StoredRecordingChunk row_for(const fs::path& file) {
    ports::StoredRecordingChunk c = chunk("c1", 0, 60'000);
    c.sample_rate = 24000;
    c.byte_length = fs::file_size(file);
    return c;
  }
};

TEST_F(Silence, ProvesOnlyExactDigitalSilenceOfTheStoredFormat) {
  const fs::path dir = dir_.path() / "files";
  std::vector<std::int16_t> zeros(1'440'000, 0);
  std::vector<std::int16_t> one = zeros;
  one[700'000] = 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases{
      {"zeros.wav", test::make_wav(zeros), 1'440'000},
      {"one.wav", test::make_wav(one), 0},
      {"rate.wav", test::make_wav(zeros, 48000), std::nullopt},
      {"stereo.wav", test::make_wav(zeros, 24000, 2), std::nullopt},
      {"empty.wav", test::make_wav({}), std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    write_bytes(file, c.bytes);
    EXPECT_EQ(silence::exact_zero_samples(file, row_for(file)), c.expected) << c.name;
  }
  // A size that differs from the row is not verified.
  ports::StoredRecordingChunk wrong = row_for(dir / "zeros.wav");
  wrong.byte_length += 1;
  EXPECT_EQ(silence::exact_zero_samples(dir / "zeros.wav", wrong), std::nullopt);
  // A row of another format is not verified either.
  wrong = row_for(dir / "zeros.wav");
  wrong.sample_rate = 48000;
  EXPECT_EQ(silence::exact_zero_samples(dir / "zeros.wav", wrong), std::nullopt);
}

TEST_F(Silence, OpusIsProvenFromASidecarThatVouchesForItsBytes) {
  const fs::path file = dir_.path() / "files" / "c.opus";
  write_bytes(file, {'O', 'g', 'g', 'S', 1, 2, 3});
  const std::string digest = sha256_hex(std::string("OggS\x01\x02\x03", 7));
  struct Case {
    std::string sidecar;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases{
      {R"({"stored_sha256":")" + digest + R"(","exact_zero_samples":1440000})", 1'440'000},
      {R"({"stored_sha256":")" + digest + R"(","exact_zero_samples":0})", 0},
      {R"({"stored_sha256":")" + std::string(64, '0') + R"(","exact_zero_samples":1440000})", std::nullopt},
      {R"({"stored_sha256":")" + digest + R"("})", std::nullopt},
      {R"({"stored_sha256":")" + digest + R"(","exact_zero_samples":16777195})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_.path() / "files" / "c.json") << c.sidecar;
    EXPECT_EQ(silence::exact_zero_samples(file, row_for(file)), c.expected) << c.sidecar;
  }
}

TEST_F(Silence, SilentWavLimits) {
  ports::StoredRecordingChunk c = chunk("c1", 0, 60'000);
  c.sample_rate = 24000;
  auto largest = silence::silent_wav(16'777'194, c);
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->size(), 33'554'432u);
  EXPECT_EQ(silence::silent_wav(16'777'195, c).error().text, "Audio capture exceeds the playback size limit");
  EXPECT_EQ(silence::silent_wav(0, c).error().text, "Processed microphone audio does not match this capture");
  c.channels = 2;
  EXPECT_EQ(silence::silent_wav(10, c).error().text, "Processed microphone audio does not match this capture");
}

TEST_F(Silence, CompactionNeedsProvenNeighboursAndNoLease) {
  auto store = open_store();
  ASSERT_OK(store.begin_session("s1", 0));
  std::vector<SilentNeighbour> run;
  for (int i = 0; i < 3; ++i) {
    auto c = chunk("c" + std::to_string(i), i * 60'000, (i + 1) * 60'000);
    c.sample_rate = 24000;
    ASSERT_OK(store.persist_finalized_chunk(c));
    run.push_back({c, 1'440'000});
  }
  auto check = [&](const std::string& id, std::int64_t zeros) {
    ASSERT_OK(store.connection().execute(
        "INSERT OR REPLACE INTO recording_silence_checks(chunk_id,zero_samples,checked_at_unix_ms) VALUES(?1,?2,1)",
        sqlite::Arguments{}.add(std::string_view(id)).add(zeros)));
  };
  check("c0", 1'440'000);
  check("c1", 1'440'000);
  check("c2", 0);
  // The neighbour a minute later is not silent.
  auto refused = store.compact_zero_chunk(run[1].chunk, 1'440'000, run, 5);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(*refused);
  check("c2", 1'440'000);
  // A leased chunk is left alone and journals nothing.
  ASSERT_OK(store.acquire_transcription_slot("run-1", 1, 1'000'000));
  ASSERT_OK(store.lease_chunks("run-1", mic(), 60'000, 120'000, 1'000'000));
  auto leased = store.compact_zero_chunk(run[1].chunk, 1'440'000, run, 5);
  ASSERT_TRUE(leased.ok());
  EXPECT_FALSE(*leased);
  ASSERT_OK(store.release_chunk_leases("run-1"));
  auto done = store.compact_zero_chunk(run[1].chunk, 1'440'000, run, 5);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_TRUE(*done);
  auto journal = store.connection().fetch_one("SELECT COUNT(*) FROM recording_silence_unlinks");
  EXPECT_EQ(*journal->get_i64(0), 1);

  // An unsafe journal path stops the unlinks with its error and stays in the journal.
  ASSERT_OK(store.connection().execute(
      "INSERT INTO recording_silence_unlinks(chunk_id,relative_path,byte_length) VALUES('x','../outside.wav',1)"));
  ASSERT_OK(store.connection().execute("DELETE FROM recording_silence_unlinks WHERE chunk_id='c1'"));
  std::atomic<bool> stop{false};
  auto resumed = store.resume_silence_unlinks(stop, std::chrono::steady_clock::now());
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error().text(), "recording chunk path must be a safe relative path: ../outside.wav");
}

}  // namespace
}  // namespace vd::adapters::testing
