// `sources waveforms` and `sources preview` through the engine program, on chunks written by the
// real chunk writer; caller paths with URI and option look-alike characters are plain paths.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using vd::domain::RecordingSource;

constexpr std::uint64_t kT = 1'734'000'000'000;

class SourcesAudio : public vd::e2e::Engine {
 protected:
  // A root whose name SQLite would read as a URI and a cache folder named like an option.
  fs::path root() const { return home() / "file:rec?mode=memory&cache=shared#x"; }
  fs::path cache() const { return home() / "--cache-directory"; }

  // Two microphone chunks (a quiet and a loud second) and one application chunk.
  void record() {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok()) << store.error().text();
    ASSERT_TRUE(store->begin_session("s", kT).ok());
    vd::adapters::FileRecordingChunkWriter writer(root(), *store, true);
    auto put = [&](const RecordingSource& source, std::uint64_t start, std::int16_t level) {
      std::vector<std::int16_t> samples(24000);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 2 ? level : -level);
      auto stored = writer.write_wav_chunk(
          {source, "s", start, start + 1000, vd::ports::RecordedAudio{vd::test::make_wav(samples), "audio/wav"}});
      ASSERT_TRUE(stored.ok()) << stored.error().text();
      chunk_files.push_back(root() / stored->relative_path);
    };
    put(RecordingSource::microphone(), kT, 1000);
    put(RecordingSource::microphone(), kT + 1000, 16000);
    put(RecordingSource::application("org.example.Call"), kT, 8000);
  }

  vd::SubprocessResult sources(std::vector<std::string> args) {
    args.insert(args.begin(), "sources");
    return run(std::move(args));
  }
  vd::SubprocessResult waveforms(const std::string& keys, const std::string& cache_dir) {
    return sources({"waveforms", "--root", root().string(), "--cache-directory", cache_dir, "--from-unix-ms",
                    std::to_string(kT), "--to-unix-ms", std::to_string(kT + 2000), "--keys-json", keys});
  }

  std::vector<fs::path> chunk_files;
};

TEST_F(SourcesAudio, WaveformsPrintOneClipPerChunkWithSortedKeys) {
  record();
  auto r = waveforms(R"(["microphone","application:org.example.Call",{"source":"microphone"}])", cache().string());
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stderr_data, "");
  ASSERT_TRUE(r.stdout_data.ends_with("\n"));
  EXPECT_EQ(r.stdout_data.find('\n'), r.stdout_data.size() - 1);  // one line
  auto value = vd::json::parse(r.stdout_data).value();
  const auto& clips = *value.as_array();
  ASSERT_EQ(clips.size(), 5u);
  std::vector<std::string> order;
  for (const auto& clip : clips) {
    const auto& o = *clip.as_object();
    std::vector<std::string> keys;
    for (const auto& [k, v] : o) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"end_unix_ms", "peaks", "source", "start_unix_ms"}));
    EXPECT_EQ(o.at("peaks").as_array()->size(), 240u);
    order.push_back(*o.at("source").as_string() + "@" + std::to_string(*o.at("start_unix_ms").as_u64() - kT));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"microphone@0", "microphone@1000", "application:org.example.Call@0",
                                             "microphone@0", "microphone@1000"}));
  EXPECT_TRUE(r.stdout_data.starts_with(R"([{"end_unix_ms":)" + std::to_string(kT + 1000) + R"(,"peaks":[)"))
      << r.stdout_data.substr(0, 80);
  // The caller's folder was created as a path, and the engine's cache lives in its own subfolder.
  EXPECT_TRUE(fs::is_directory(cache() / "viduza-dazo-waveforms"));
  EXPECT_FALSE(fs::exists(home() / "file:rec"));
}

// Without the resampler module the microphone's voice detector reads the recorder's 24 kHz chunks
// by their nearest samples: the suggestions still come, and the engine says so once, not once a chunk.
TEST_F(SourcesAudio, SuggestionsWithoutTheResamplerSayOnceHowTheyListen) {
  {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok()) << store.error().text();
    ASSERT_TRUE(store->begin_session("s", kT).ok());
    ASSERT_TRUE(store->snapshot_source("s", RecordingSource::microphone(), "Built-in Microphone").ok());
    vd::adapters::FileRecordingChunkWriter writer(root(), *store, true);
    for (const std::uint64_t start : {kT, kT + 1000}) {
      std::vector<std::int16_t> samples(24000);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 2 ? 3000 : -3000);
      auto stored = writer.write_wav_chunk({RecordingSource::microphone(), "s", start, start + 1000,
                                            vd::ports::RecordedAudio{vd::test::make_wav(samples), "audio/wav"}});
      ASSERT_TRUE(stored.ok()) << stored.error().text();
    }
  }
  const fs::path contents = home() / "Zozovezor.app" / "Contents";
  fs::create_directories(contents / "Resources");
  fs::create_directories(contents / "Frameworks");
  const fs::path engine = contents / "Resources" / "viduza-dazo";
  fs::copy_file(VD_ENGINE_BINARY, engine);
  const std::vector<std::string> args = {"sources", "suggestions", "--root", root().string(), "--from-unix-ms",
                                         std::to_string(kT), "--to-unix-ms", std::to_string(kT + 2000)};
  const auto without = run_argv({engine.string()}, args, {}, std::chrono::seconds(60));
  EXPECT_EQ(without.exit_code, 0) << without.stderr_data;
  const std::string told = "[warn] [voice_activity] libsoxr libraries are not available: ";
  const size_t at = without.stderr_data.find(told);
  ASSERT_NE(at, std::string::npos) << without.stderr_data;
  EXPECT_EQ(without.stderr_data.find(told, at + 1), std::string::npos) << "told once: " << without.stderr_data;
  EXPECT_NE(without.stderr_data.find("; voice activity at 24000 Hz is judged on its nearest samples at 16000 Hz, "
                                     "unfiltered\n"),
            std::string::npos)
      << without.stderr_data;

  const auto with = run(args);
  EXPECT_EQ(with.exit_code, 0) << with.stderr_data;
  EXPECT_EQ(with.stderr_data.find("voice_activity"), std::string::npos) << with.stderr_data;
  EXPECT_EQ(with.stdout_data, without.stdout_data);
}

TEST_F(SourcesAudio, WaveformRefusals) {
  record();
  auto relative = waveforms(R"(["microphone"])", "relative/cache");
  EXPECT_EQ(relative.exit_code, 1);
  EXPECT_EQ(relative.stdout_data, "");
  EXPECT_EQ(relative.stderr_data, "{\"error\":\"source storage path must be absolute\"}\n");
  auto reversed = sources({"waveforms", "--root", root().string(), "--cache-directory", cache().string(),
                           "--from-unix-ms", "10", "--to-unix-ms", "10", "--keys-json", "[]"});
  EXPECT_EQ(reversed.exit_code, 1);
  EXPECT_EQ(reversed.stderr_data,
            "{\"error\":\"recording range start must be before end: start_unix_ms=10 end_unix_ms=10\"}\n");
  auto file_key = waveforms(R"(["file"])", cache().string());
  EXPECT_EQ(file_key.exit_code, 1);
  EXPECT_EQ(file_key.stderr_data,
            "{\"error\":\"source must be microphone, file, or application:<bundle ID>\"}\n");
  auto bad_keys = waveforms("[", cache().string());
  EXPECT_EQ(bad_keys.exit_code, 1);
  EXPECT_TRUE(bad_keys.stderr_data.starts_with("{\"error\":\"")) << bad_keys.stderr_data;
}

TEST_F(SourcesAudio, PreviewReturnsTheChunkCoveringTheInstant) {
  record();
  auto r = sources({"preview", "--root", root().string(), "--at-unix-ms", std::to_string(kT + 1500), "--source-json",
                    R"({"source":"microphone"})"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  auto value = vd::json::parse(r.stdout_data).value();
  const auto& o = *value.as_object();
  EXPECT_EQ(*o.at("start_ms").as_u64(), kT + 1000);
  EXPECT_EQ(*o.at("end_ms").as_u64(), kT + 2000);
  std::vector<std::uint8_t> bytes;
  for (const auto& b : *o.at("bytes").as_array()) bytes.push_back(static_cast<std::uint8_t>(*b.as_u64()));
  EXPECT_EQ(bytes, vd::adapters::audio_codec::read(chunk_files[1]).value());  // decoded to WAV

  auto none = sources({"preview", "--root", root().string(), "--at-unix-ms", std::to_string(kT + 5000),
                       "--source-json", R"({"source":"microphone"})"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.stderr_data, "{\"error\":\"Recording missing or not finalized at this time\"}\n");
  auto largest = sources({"preview", "--root", root().string(), "--at-unix-ms", "18446744073709551615",
                          "--source-json", R"({"source":"microphone"})"});
  EXPECT_EQ(largest.stderr_data, "{\"error\":\"Invalid preview timestamp\"}\n");
  fs::remove(chunk_files[1]);
  auto gone = sources({"preview", "--root", root().string(), "--at-unix-ms", std::to_string(kT + 1500),
                       "--source-json", R"({"source":"microphone"})"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.stderr_data, "{\"error\":\"No such file or directory\"}\n");
}

}  // namespace
