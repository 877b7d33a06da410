// Importing .m4a files made by the ffmpeg command from espeak-ng speech: AAC and Apple
// Lossless decode to 16 kHz mono 16-bit WAV that matches the speech; truncated, damaged, foreign
// and over-long files get their errors; the caller's path is only ever a local file's path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/voice_memo/voice_memo.hpp"
#include "application/ports/performance.hpp"
#include "common/subprocess.hpp"
#include "support/fake_span_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::voice_memo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;
constexpr milliseconds kTwoHours{7'200'000};

Bytes get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void run_tool(std::vector<std::string> argv) {
  Subprocess p;
  p.argv = std::move(argv);
  p.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=/tmp"};
  p.time_limit = std::chrono::minutes(3);
  auto r = p.run();
  ASSERT_TRUE(r.ok()) << r.error().text;
  ASSERT_TRUE(r->succeeded()) << p.argv[0] << ": " << r->stderr_data;
}

void ffmpeg(const fs::path& in, std::vector<std::string> args, const fs::path& out) {
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  run_tool(std::move(argv));
}

std::vector<double> samples_of(const Bytes& wav) {
  auto view = audio_codec::parse_wav(wav);
  EXPECT_TRUE(view.ok());
  if (!view.ok()) return {};
  auto pcm = audio_codec::read_wav_pcm16(*view);
  EXPECT_TRUE(pcm.ok());
  if (!pcm.ok()) return {};
  return std::vector<double>(pcm->begin(), pcm->end());
}

// The best normalised correlation of `a` against `b` within +-`reach` samples of lag.
double best_correlation(const std::vector<double>& a, const std::vector<double>& b, int reach) {
  double best = -1;
  for (int lag = -reach; lag <= reach; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      const auto j = static_cast<std::ptrdiff_t>(i) + lag;
      const double x = j >= 0 && static_cast<std::size_t>(j) < a.size() ? a[static_cast<std::size_t>(j)] : 0.0;
      ab += x * b[i];
      aa += x * x;
      bb += b[i] * b[i];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Fixtures shared by the suite: espeak-ng speech, its 16 kHz mono reference made by ffmpeg,
// and the .m4a files made from it.
class VoiceMemoImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/espeak-ng")) return;
    dir_ = new test::TempDir();
    const fs::path speech = *dir_ / "speech.wav";
    run_tool({"/usr/bin/espeak-ng", "-w", speech.string(),
              "The quarterly review starts at nine. Please bring the budget figures and the hiring plan."});
    ffmpeg(speech, {"-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le"}, *dir_ / "reference.wav");
    ffmpeg(speech, {"-c:a", "aac", "-b:a", "96k"}, *dir_ / "aac.m4a");
    ffmpeg(speech, {"-ac", "2", "-ar", "44100", "-c:a", "alac"}, *dir_ / "alac.m4a");
    ffmpeg(speech, {"-c:a", "aac", "-movflags", "+faststart"}, *dir_ / "faststart.m4a");
    ffmpeg(speech, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}, *dir_ / "fragmented.m4a");
    ffmpeg(speech, {"-c:a", "libmp3lame"}, *dir_ / "speech.mp3");
    ffmpeg(speech, {"-c:a", "libmp3lame", "-f", "mp4"}, *dir_ / "mp3-track.m4a");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "ffmpeg or espeak-ng missing";
  }

  static fs::path at(const std::string& name) { return *dir_ / name; }

  // An Apple Lossless .m4a of exactly `count` 16 kHz mono samples.
  static fs::path exact_alac(std::size_t count) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
    const fs::path wav = at("exact-" + std::to_string(count) + ".wav");
    const fs::path m4a = at("exact-" + std::to_string(count) + ".m4a");
    put(wav, test::make_wav(s, 16000));
    ffmpeg(wav, {"-c:a", "alac"}, m4a);
    return m4a;
  }

  static void expect_error(const fs::path& path, VoiceMemoError::Kind kind, const std::string& text_start,
                           milliseconds max = kTwoHours) {
    auto r = decode_voice_memo(path, max);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().kind, kind) << path << ": " << r.error().text();
    EXPECT_EQ(r.error().text().rfind(text_start, 0), 0u) << path << ": " << r.error().text();
  }

  static test::TempDir* dir_;
};
test::TempDir* VoiceMemoImportTest::dir_ = nullptr;

TEST_F(VoiceMemoImportTest, AacAndAlacDecodeToTheSpeech) {
  const auto reference = samples_of(get(at("reference.wav")));
  ASSERT_GT(reference.size(), 16000u);
  struct Case {
    const char* file;
    double source_rate;
    int frame;  // the codec's frame length at the source rate
    double min_correlation;
  } cases[] = {{"aac.m4a", 22050, 1024, 0.9}, {"alac.m4a", 44100, 4096, 0.98}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = decode_voice_memo(at(c.file), kTwoHours);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->audio.media_type, "audio/wav");
    auto view = audio_codec::parse_wav(r->audio.bytes);
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view->format, (audio_codec::WavFormat{1, 16000, 16, audio_codec::WavSampleFormat::Int}));
    EXPECT_EQ(view->data.size(), view->declared_data_bytes);
    EXPECT_EQ(r->duration, duration_of_samples(view->sample_count()));

    const auto ours = samples_of(r->audio.bytes);
    const double frame_at_16k = c.frame * 16000.0 / c.source_rate;
    EXPECT_LE(std::abs(static_cast<double>(ours.size()) - static_cast<double>(reference.size())), frame_at_16k)
        << ours.size() << " vs " << reference.size();
    EXPECT_GT(best_correlation(ours, reference, 64), c.min_correlation);
  }
}

TEST_F(VoiceMemoImportTest, MeasuredAsOneSpanOfTheGivenStage) {
  auto spans = std::make_shared<test::FakeSpanRecorder>();
  performance::Context::make(spans).enter([&] {
    EXPECT_TRUE(decode_voice_memo(at("aac.m4a"), kTwoHours).ok());
    EXPECT_FALSE(convert_external_audio(performance::Stage::preprocess, at("speech.mp3"), kTwoHours).ok());
    return 0;
  });
  using performance::Outcome;
  using performance::Stage;
  std::vector<std::pair<Stage, Outcome>> ended;
  for (const auto& e : spans->events) {
    if (e.kind == test::FakeSpanRecorder::EventKind::end) ended.emplace_back(e.stage, *e.outcome);
  }
  EXPECT_EQ(ended, (std::vector<std::pair<Stage, Outcome>>{{Stage::audio_read, Outcome::succeeded},
                                                          {Stage::preprocess, Outcome::failed}}));
}

TEST_F(VoiceMemoImportTest, DurationLimitIsInclusiveToTheMillisecond) {
  const std::string message = "audio duration must be positive and at most 1 seconds";
  // 16015 samples are 1.000 s, 16016 samples 1.001 s.
  auto exact = decode_voice_memo(exact_alac(16015), milliseconds(1000));
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact->duration, milliseconds(1000));
  EXPECT_EQ(audio_codec::parse_wav(exact->audio.bytes)->sample_count(), 16015u);
  expect_error(exact_alac(16016), VoiceMemoError::Kind::InvalidInput, message, milliseconds(1000));
  // Fewer than 16 samples is under 1 ms.
  expect_error(exact_alac(15), VoiceMemoError::Kind::InvalidInput, "audio duration must be positive and at most 7200 seconds");
  // Speech of several seconds against a 1 s limit: decoding stops early with the same error.
  expect_error(at("aac.m4a"), VoiceMemoError::Kind::InvalidInput, message, milliseconds(1000));
}

// The opening of a file is its first samples exactly, decoded as the whole file decodes them;
// a file no longer than the opening has none, and a file an import refuses is refused.
TEST_F(VoiceMemoImportTest, OpeningIsTheFirstSamplesOfALongerFile) {
  const fs::path longer = exact_alac(16001);
  auto whole = decode_voice_memo(longer, kTwoHours);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  auto opening = decode_opening(longer, milliseconds(1000));
  ASSERT_TRUE(opening.ok()) << opening.error().text();
  ASSERT_TRUE(opening->has_value());
  const auto first = samples_of((*opening)->bytes);
  const auto all = samples_of(whole->audio.bytes);
  ASSERT_EQ(first.size(), 16000u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));

  for (const std::size_t count : {std::size_t{16000}, std::size_t{800}}) {
    auto none = decode_opening(exact_alac(count), milliseconds(1000));
    ASSERT_TRUE(none.ok()) << none.error().text();
    EXPECT_FALSE(none->has_value()) << count;
  }
  auto foreign = decode_opening(at("speech.mp3"), milliseconds(1000));
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, VoiceMemoError::Kind::InvalidInput);
}

TEST_F(VoiceMemoImportTest, TruncatedAndForeignFilesAreConversionErrors) {
  const Bytes aac = get(at("aac.m4a"));
  const Bytes fast = get(at("faststart.m4a"));
  put(at("cut-tail.m4a"), Bytes(aac.begin(), aac.begin() + static_cast<std::ptrdiff_t>(aac.size() * 6 / 10)));
  put(at("cut-data.m4a"), Bytes(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(fast.size() * 6 / 10)));
  put(at("cut-header.m4a"), Bytes(aac.begin(), aac.begin() + 20));
  fs::copy_file(at("reference.wav"), at("wave.m4a"));
  fs::copy_file(at("speech.mp3"), at("mp3.m4a"));
  Bytes garbage(4096);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  put(at("garbage.m4a"), garbage);
  put(at("empty.m4a"), {});

  for (const char* name : {"cut-tail.m4a", "cut-data.m4a", "cut-header.m4a", "wave.m4a", "mp3.m4a", "garbage.m4a",
                           "empty.m4a"}) {
    expect_error(at(name), VoiceMemoError::Kind::Conversion, "");
  }
  auto cut = decode_voice_memo(at("cut-data.m4a"), kTwoHours);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "the audio data is truncated");
  // A well-formed MPEG-4 file whose audio is neither AAC nor Apple Lossless.
  auto mp3_track = decode_voice_memo(at("mp3-track.m4a"), kTwoHours);
  ASSERT_FALSE(mp3_track.ok());
  EXPECT_EQ(mp3_track.error().text(), at("mp3-track.m4a").string() +
                                         " is not M4A audio: it holds no AAC or Apple Lossless audio track. Choose an "
                                         "M4A file with AAC or Apple Lossless audio.");
  // Another kind of file named .m4a is named, with the reader's own words.
  put(at("notes.m4a"), Bytes{'s', 'h', 'o', 'p', 'p', 'i', 'n', 'g', '\n'});
  auto text = decode_voice_memo(at("notes.m4a"), kTwoHours);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), at("notes.m4a").string() +
                                    " is not M4A audio: it cannot be read as an MPEG-4 file (moov atom not found). "
                                    "Choose an M4A file with AAC or Apple Lossless audio.");
  // An MP3 file named .mp3 is refused by its extension.
  expect_error(at("speech.mp3"), VoiceMemoError::Kind::InvalidInput, "external audio must be an .m4a file");
}

// The big-endian 32-bit field `offset` bytes after the first `tag` box name in `bytes`.
std::size_t field_after(const Bytes& bytes, const std::string& tag, std::size_t offset) {
  const auto box = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
  EXPECT_NE(box, bytes.end()) << tag;
  const auto at = static_cast<std::size_t>(box - bytes.begin()) + offset;
  EXPECT_LE(at + 4, bytes.size()) << tag;
  return box == bytes.end() || at + 4 > bytes.size() ? 0 : at;
}
std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | bytes[at + i];
  return v;
}
void set_u32(Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The sample size table (`stsz`) of each file with its sample count cut to a third: FFmpeg
// would read the first third of the speech and stop, as if the file were short.
TEST_F(VoiceMemoImportTest, DamagedSampleTableIsRefusedNotShortened) {
  for (const char* name : {"aac.m4a", "alac.m4a"}) {
    SCOPED_TRACE(name);
    auto sound = decode_voice_memo(at(name), kTwoHours);
    ASSERT_TRUE(sound.ok()) << sound.error().text();
    EXPECT_GT(sound->duration, milliseconds(4000));

    Bytes bytes = get(at(name));
    // After the tag: version and flags, the common sample size (0: one size per sample), the count.
    const std::size_t count_at = field_after(bytes, "stsz", 12);
    ASSERT_NE(count_at, 0u);
    const std::uint32_t count = get_u32(bytes, count_at);
    ASSERT_GT(count, 9u);
    set_u32(bytes, count_at, count / 3);
    const fs::path damaged = at(std::string("third-of-") + name);
    put(damaged, bytes);

    expect_error(damaged, VoiceMemoError::Kind::Conversion, "the audio data is damaged");
  }
}

// The timing table (`stts`) of each file with the delta of its first entry (all packets but
// the last) changed. Overflowed to 0xFFFFFFFF, FFmpeg times those packets one tick each, drops
// them as lying before the track's start and decodes only the last, as does a delta of 1: the
// packets are timed for much less audio than they hold. Too large, the track declares much
// more audio than it decodes to.
TEST_F(VoiceMemoImportTest, DamagedTimingTableIsRefusedNotShortened) {
  struct Case {
    std::uint32_t delta;
    const char* error;
  } cases[] = {
      {0xFFFFFFFFu, "the audio timing is damaged: its timing table covers "},
      {1u, "the audio timing is damaged: its timing table covers "},
      {0x7FFFFFFFu, "the audio data is damaged: "},
      {0x10000u, "the audio data is damaged: "},
  };
  for (const char* name : {"aac.m4a", "alac.m4a"}) {
    for (const auto& [delta, error] : cases) {
      SCOPED_TRACE(std::string(name) + " delta " + std::to_string(delta));
      Bytes bytes = get(at(name));
      // After the tag: version and flags, the entry count, then (sample count, delta) pairs.
      const std::size_t delta_at = field_after(bytes, "stts", 16);
      ASSERT_NE(delta_at, 0u);
      ASSERT_GE(get_u32(bytes, delta_at - 8), 2u) << "two entries or more";
      ASSERT_GT(get_u32(bytes, delta_at - 4), 9u);
      set_u32(bytes, delta_at, delta);
      const fs::path damaged = at("timing-" + std::to_string(delta) + "-" + name);
      put(damaged, bytes);
      expect_error(damaged, VoiceMemoError::Kind::Conversion, error);
    }
  }
  // A fragmented file has no timing table; its packets are timed by their fragments, the
  // last one without a duration.
  auto fragmented = decode_voice_memo(at("fragmented.m4a"), kTwoHours);
  ASSERT_TRUE(fragmented.ok()) << fragmented.error().text();
  EXPECT_GT(fragmented->duration, milliseconds(4000));
}

// The timing table and the size table of a track must count the same samples: FFmpeg takes the
// count from the size table and stretches the last packet over any time the timing table claims
// beyond it. The boxes leading to the tables are read with every size checked, so a garbled box
// is refused rather than read past.
TEST_F(VoiceMemoImportTest, TimingAndSizeTablesMustAgree) {
  enum class Field { first_timed_count, stbl_size, stsz_size, stts_entries };
  struct Case {
    const char* what;
    Field field;
    std::int64_t change;  // added to the field
    const char* error;    // the start of the error; empty: whatever FFmpeg or the walk says first
  } cases[] = {
      {"one sample timed too many", Field::first_timed_count, 1, "the audio data is damaged: its timing table times "},
      {"a frame's worth timed too many", Field::first_timed_count, 50, "the audio data is damaged: its timing table times "},
      {"one sample timed too few", Field::first_timed_count, -1, "the audio data is damaged: its timing table times "},
      {"sample table past its container", Field::stbl_size, 0x100, "the audio data is damaged: box stbl overruns"},
      {"size table past its container", Field::stsz_size, 0x100000, "the audio data is damaged: box stsz overruns"},
      {"size table shorter than a header", Field::stsz_size, -0x10000, ""},
      {"timing entries past their box", Field::stts_entries, 0x1000000, ""},
  };
  for (const char* name : {"aac.m4a", "alac.m4a", "faststart.m4a"}) {
    const Bytes good = get(at(name));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      Bytes bytes = good;
      std::size_t field = 0;
      switch (c.field) {
        // stts: version and flags, the entry count, then (sample count, delta) pairs.
        case Field::first_timed_count: field = field_after(bytes, "stts", 12); break;
        case Field::stts_entries: field = field_after(bytes, "stts", 8); break;
        // A box's 32-bit size comes just before its type.
        case Field::stbl_size: field = field_after(bytes, "stbl", 0) - 4; break;
        case Field::stsz_size: field = field_after(bytes, "stsz", 0) - 4; break;
      }
      ASSERT_GT(field, 4u);
      const std::uint32_t was = get_u32(bytes, field);
      set_u32(bytes, field, c.change < 0 && static_cast<std::uint32_t>(-c.change) > was
                                ? 4u
                                : static_cast<std::uint32_t>(static_cast<std::int64_t>(was) + c.change));
      const fs::path damaged = at(std::string("tables-") + std::to_string(&c - cases) + "-" + name);
      put(damaged, bytes);
      expect_error(damaged, VoiceMemoError::Kind::Conversion, c.error);
    }
  }
  // The movie box (last in aac.m4a, so no offset points past it) with a 64-bit size: read as
  // before, and its tables still compared; a 64-bit size past the end of the file is refused.
  const Bytes aac = get(at("aac.m4a"));
  const std::size_t moov = field_after(aac, "moov", 0);
  ASSERT_GT(moov, 4u);
  auto wide = [&](std::uint64_t extra, std::int64_t timed_change) {
    Bytes b(aac.begin(), aac.begin() + static_cast<std::ptrdiff_t>(moov) - 4);
    const std::uint64_t size = get_u32(aac, moov - 4) + 8 + extra;
    for (const char byte : {'\0', '\0', '\0', '\1', 'm', 'o', 'o', 'v'}) b.push_back(static_cast<std::uint8_t>(byte));
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    b.insert(b.end(), aac.begin() + static_cast<std::ptrdiff_t>(moov) + 4, aac.end());
    const std::size_t count = field_after(b, "stts", 12);
    set_u32(b, count, static_cast<std::uint32_t>(get_u32(b, count) + timed_change));
    const fs::path path = at("wide-" + std::to_string(extra) + "-" + std::to_string(timed_change) + ".m4a");
    put(path, b);
    return path;
  };
  auto read_wide = decode_voice_memo(wide(0, 0), kTwoHours);
  ASSERT_TRUE(read_wide.ok()) << read_wide.error().text();
  EXPECT_GT(read_wide->duration, milliseconds(4000));
  expect_error(wide(0, 1), VoiceMemoError::Kind::Conversion, "the audio data is damaged: its timing table times ");
  expect_error(wide(0x100, 0), VoiceMemoError::Kind::Conversion, "");

  // A file cut inside its movie box, at each of the tables' boxes.
  const Bytes fast = get(at("faststart.m4a"));
  for (const char* tag : {"trak", "stbl", "stts", "stsz"}) {
    SCOPED_TRACE(tag);
    const std::size_t cut = field_after(fast, tag, 6);
    ASSERT_NE(cut, 0u);
    const fs::path damaged = at(std::string("cut-at-") + tag + ".m4a");
    put(damaged, Bytes(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(cut)));
    expect_error(damaged, VoiceMemoError::Kind::Conversion, "");
  }
}

TEST_F(VoiceMemoImportTest, CallerPathIsAlwaysALocalPath) {
  // Names that FFmpeg would take for a URL, a protocol or an option name local files here.
  const fs::path base = at("paths");
  const char* names[] = {"http://127.0.0.1:9/memo.m4a", "-i.m4a", "file:memo.m4a", "concat:a.m4a|b.m4a",
                         "pipe:0.m4a", "data:,x.m4a"};
  for (const char* name : names) {
    const fs::path target = base / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(at("aac.m4a"), target);
  }
  const fs::path previous = fs::current_path();
  fs::current_path(base);
  for (const char* name : names) {
    auto r = decode_voice_memo(name, kTwoHours);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text());
  }
  // A relative name that only exists as a URL is a missing file.
  auto missing = decode_voice_memo("https://example.invalid/memo.m4a", kTwoHours);
  fs::current_path(previous);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, VoiceMemoError::Kind::System);
}

TEST_F(VoiceMemoImportTest, SymlinkToAFileIsFollowed) {
  fs::create_symlink(at("alac.m4a"), at("link-to-alac.m4a"));
  auto r = decode_voice_memo(at("link-to-alac.m4a"), kTwoHours);
  EXPECT_TRUE(r.ok()) << r.error().text();
}

}  // namespace
}  // namespace vd::adapters::voice_memo
