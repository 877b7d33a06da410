// On-device transcription through the real helper on English speech, and the transcription
// stage's handling of answers, languages and time-outs through fake helpers.

#include "adapters/apple_models/transcription.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "common/subprocess.hpp"
#include "fake_helper.hpp"

namespace vd::adapters::apple_models {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

const std::string kLibrivox = "/usr/share/pocketsphinx/test/data/librivox/";

ports::RecordedAudio wav_of(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  EXPECT_TRUE(bytes.ok()) << path;
  ports::RecordedAudio audio;
  if (bytes) audio.bytes.assign(bytes->begin(), bytes->end());
  return audio;
}

ports::RecordedAudio espeak(const TempDir& dir, const std::string& text) {
  const auto path = dir / "speech.wav";
  Subprocess p;
  p.argv = {"/usr/bin/espeak-ng", "-v", "en-us", "-s", "130", "-w", path.string(), text};
  p.env = {"PATH=/usr/bin:/bin"};
  auto made = p.run();
  EXPECT_TRUE(made.ok() && made->succeeded());
  return wav_of(path);
}

std::set<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// Segments in order with increasing starts, each start <= end, every one attributed to UNKNOWN.
void expect_timed(const domain::DiarizedTranscript& t, uint64_t audio_ms) {
  ASSERT_FALSE(t.segments.empty()) << t.text;
  uint64_t last_start = 0;
  for (size_t i = 0; i < t.segments.size(); ++i) {
    const auto& s = t.segments[i];
    EXPECT_EQ(s.speaker_id, "UNKNOWN");
    EXPECT_LE(s.start_ms, s.end_ms) << s.text;
    if (i > 0) {
      EXPECT_GT(s.start_ms, last_start) << s.text;
    }
    EXPECT_LE(s.end_ms, audio_ms) << s.text;
    EXPECT_FALSE(s.text.empty());
    EXPECT_FALSE(s.diarization || s.fixed_speech || s.speech_turn_joined);
    last_start = s.start_ms;
  }
  EXPECT_FALSE(t.speaker_features.has_value());
  EXPECT_TRUE(t.voice_candidates.empty());
}

struct Request {
  ports::RecordedAudio audio;
  std::optional<std::string> language;
  std::vector<ports::KnownSpeakerSample> known{};
  ports::UnreportedProgress progress{};

  ports::CaptureTranscriptionRequest get() {
    return ports::CaptureTranscriptionRequest{audio, known, "apple-speech-transcriber", {}, progress, language, {}, false};
  }
};

TEST(OnDeviceTranscription, EnglishSpeechFromEspeakBecomesTimedSegments) {
  TempDir dir;
  Request request{espeak(dir, "this is a test of the speech recognizer on this computer"), "en"};
  auto whole = AppleTranscriber().transcribe(request.get());
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  expect_timed(*whole, 6000);
  auto fine = AppleDraftTranscriber().transcribe(request.get());
  ASSERT_TRUE(fine.ok()) << fine.error().text();
  expect_timed(*fine, 6000);
  EXPECT_GT(fine->segments.size(), whole->segments.size()) << "word timestamps split the phrase";
  EXPECT_EQ(fine->text, whole->text);
  size_t known = 0;
  const auto got = words_of(fine->text);
  for (const char* w : {"this", "is", "a", "test", "the"}) known += got.count(w);
  EXPECT_GE(known, 3u) << fine->text;
}

TEST(OnDeviceTranscription, RecordingsWithKnownTranscriptsAreRecognised) {
  // Reference words of two recordings, from the test data's transcription file.
  std::map<std::string, std::set<std::string>> reference;
  {
    std::istringstream in(read_file(kLibrivox + "transcription").value_or(""));
    for (std::string line; std::getline(in, line);) {
      const size_t open = line.rfind('(');
      if (open == std::string::npos) continue;
      reference[line.substr(open + 1, line.size() - open - 2)] = words_of(line.substr(0, open));
    }
  }
  for (const char* id : {"sense_and_sensibility_01_austen_64kb-0870", "sense_and_sensibility_01_austen_64kb-0930"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(reference.count(id));
    Request request{wav_of(kLibrivox + id + ".wav"), "en"};
    auto t = AppleDraftTranscriber().transcribe(request.get());
    ASSERT_TRUE(t.ok()) << t.error().text();
    expect_timed(*t, 20000);
    size_t hits = 0;
    const auto got = words_of(t->text);
    for (const auto& w : got) hits += reference[id].count(w);
    EXPECT_GE(hits * 2, got.size()) << "most recognised words are in the transcript: " << t->text;
  }
}

TEST(OnDeviceTranscription, LanguagesWithoutAModelAreRefused) {
  TempDir dir;
  // Japanese has no model on this computer; automatic recognition is never guessed.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"ja",
       "On-device transcription failed: On-device speech recognition on this computer supports English only. "
       "Select English, or transcribe this language with your own API key or Zozovezor cloud processing."},
      {std::nullopt,
       "On-device transcription failed: On-device speech recognition needs an explicit language, and on this "
       "computer it recognizes English only. Select English instead of Automatic, or use your own API key or "
       "Zozovezor cloud processing."},
  };
  for (const auto& [language, expected] : cases) {
    Request request{espeak(dir, "hello"), language};
    auto t = AppleTranscriber().transcribe(request.get());
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind, ports::TranscriberError::Kind::AppleLocal);
    EXPECT_EQ(t.error().text(), expected);
  }
}

TEST(TranscriptionStage, ReadsAnswersStrictly) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;  // empty: success
    size_t segments;
  };
  const Case cases[] = {
      {"extra keys", R"({"text":"a b","segments":[{"start_ms":0,"end_ms":0,"text":"a","x":1},)"
                     R"({"start_ms":100,"end_ms":250,"text":"b"}],"extra":true})",
       "", 2},
      {"array form", R"(["a",[[5,9,"a"]]])", "", 1},
      {"no segments", R"({"text":"words"})", "On-device transcription failed: missing field `segments`", 0},
      {"no text", R"({"segments":[]})", "On-device transcription failed: missing field `text`", 0},
      {"end before start", R"({"text":"a","segments":[{"start_ms":300,"end_ms":200,"text":"a"}]})",
       "On-device transcription failed: On-device model returned invalid timestamps", 0},
      {"empty", R"({"text":"","segments":[]})", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Bridge bridge;
    bridge.helper = test::python_helper(dir, "def answer(request):\n    return json.loads(r'''" + c.answer +
                                                 "'''), 0\n");
    Request request{{}, "en"};
    auto t = transcribe(performance::Stage::asr, request.audio, request.language, false, bridge);
    if (c.error.empty()) {
      ASSERT_TRUE(t.ok()) << t.error().text();
      EXPECT_EQ(t->segments.size(), c.segments);
    } else {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error().text(), c.error);
    }
  }
}

TEST(TranscriptionStage, SendsTheRequestAndLeavesNoAudioBehind) {
  TempDir dir;
  Bridge bridge;
  // The helper notes whether the audio file held the bytes sent, then answers.
  bridge.helper = test::python_helper(dir,
                                      "def answer(request):\n"
                                      "    request['audio'] = open(request['audio_path'], 'rb').read().decode()\n"
                                      "    with open(sys.argv[1] + '.seen', 'w') as f: json.dump(request, f)\n"
                                      "    return {'text': '', 'segments': []}, 0\n");
  Request request{{}, std::nullopt};
  request.audio.bytes = {'R', 'I', 'F', 'F'};
  ASSERT_TRUE(AppleTranscriber(bridge).transcribe(request.get()).ok());
  request.language = "en";
  ASSERT_TRUE(AppleDraftTranscriber(bridge).transcribe(request.get()).ok());

  const auto requests = test::logged_requests(dir);
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& r = *requests[i].as_object();
    EXPECT_EQ(r.size(), 4u);
    EXPECT_EQ(r.at("mode"), json::Value("transcribe"));
    EXPECT_EQ(r.at("language"), json::Value(i == 0 ? "auto" : "en"));
    EXPECT_EQ(r.at("fine_grained"), json::Value(i == 1));
    const std::filesystem::path audio = *r.at("audio_path").as_string();
    EXPECT_EQ(audio.filename(), "audio.wav");
    EXPECT_FALSE(std::filesystem::exists(audio.parent_path())) << "the work folder is removed";
  }
}

TEST(TranscriptionStage, HelperPastItsLimitIsTheAppleTimeOut) {
  TempDir dir;
  Bridge bridge;
  bridge.helper = test::shell_helper(dir, "exec sleep 60");
  bridge.time_limit = 1s;
  Request request{{}, "en"};
  auto t = AppleTranscriber(bridge).transcribe(request.get());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind, ports::TranscriberError::Kind::AppleModelTimeout);
  EXPECT_EQ(t.error().text(), "On-device model timed out after 300 seconds.");
}

TEST(PrepareLocalDrafts, SucceedsForEnglishAndReportsOtherLanguages) {
  EXPECT_TRUE(prepare_local_drafts("en").ok());
  auto ja = prepare_local_drafts("ja");
  ASSERT_FALSE(ja.ok());
  EXPECT_EQ(ja.error().kind, ports::TranscriberError::Kind::AppleLocal);
  EXPECT_TRUE(ja.error().text().starts_with("On-device transcription failed: On-device speech recognition on this computer "
                                           "supports English only."))
      << ja.error().text();
}

}  // namespace
}  // namespace vd::adapters::apple_models
