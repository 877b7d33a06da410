// English speech through the built helper: recordings with known transcripts, espeak-ng
// speech at its own sample rate, silence, and phrase and word segments of the same audio.

#include <algorithm>
#include <map>
#include <sstream>

#include "helper_run.hpp"

namespace vd::test {
namespace {

const std::string kLibrivox = "/usr/share/pocketsphinx/test/data/librivox/";

struct Seg {
  uint64_t start_ms, end_ms;
  std::string text;
};
struct Transcript {
  std::string text;
  std::vector<Seg> segments;
};

Transcript parse_transcript(const std::string& bytes) {
  Transcript t;
  auto v = json::parse(bytes);
  if (!v.ok()) {
    ADD_FAILURE() << bytes;
    return t;
  }
  const auto* root = v->as_object();
  if (!root || !root->count("text") || !root->count("segments") || !root->at("segments").as_array()) {
    ADD_FAILURE() << bytes;
    return t;
  }
  t.text = *root->at("text").as_string();
  for (const auto& s : *root->at("segments").as_array()) {
    const auto& o = *s.as_object();
    t.segments.push_back({*o.at("start_ms").as_u64(), *o.at("end_ms").as_u64(), *o.at("text").as_string()});
  }
  return t;
}

Transcript transcribe(const TempDir& dir, const std::string& audio, bool fine) {
  const HelperRun run = run_helper_request(dir, R"({"mode":"transcribe","language":"en","fine_grained":)" +
                                                    std::string(fine ? "true" : "false") + R"(,"audio_path":")" +
                                                    audio + R"("})");
  EXPECT_EQ(run.exit_code, 0) << run.result.value_or("");
  EXPECT_EQ(run.output, "");
  return parse_transcript(run.result.value_or("{}"));
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Word-level edit distance over the reference length.
double word_error_rate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return ref.empty() ? 0.0 : double(row[hyp.size()]) / double(ref.size());
}

// Segments in delivery order, each with start <= end, starts never going back, joined text.
void expect_well_formed(const Transcript& t, uint64_t audio_ms) {
  std::string joined;
  uint64_t last_start = 0;
  for (const Seg& s : t.segments) {
    EXPECT_LE(s.start_ms, s.end_ms) << s.text;
    EXPECT_GE(s.start_ms, last_start) << s.text;
    EXPECT_LE(s.end_ms, audio_ms + 100) << s.text;
    EXPECT_FALSE(s.text.empty());
    last_start = s.start_ms;
    if (!joined.empty()) joined += ' ';
    joined += s.text;
  }
  EXPECT_EQ(t.text, joined);
}

TEST(HelperSpeech, RecognisesRecordingsWithKnownTranscriptsMostlyRight) {
  std::map<std::string, std::string> reference;  // file id -> words
  {
    auto bytes = read_file(kLibrivox + "transcription");
    ASSERT_TRUE(bytes.ok());
    std::istringstream in(*bytes);
    for (std::string line; std::getline(in, line);) {
      const size_t open = line.rfind('(');
      if (open == std::string::npos) continue;
      std::string id = line.substr(open + 1, line.size() - open - 2);
      std::string text = line.substr(0, open);
      for (const char* mark : {"<s>", "</s>"})
        for (size_t p; (p = text.find(mark)) != std::string::npos;) text.erase(p, std::string(mark).size());
      reference[id] = text;
    }
  }
  ASSERT_EQ(reference.size(), 5u);
  size_t total = 0;
  double total_errors = 0;
  for (const auto& [id, text] : reference) {
    TempDir dir;
    const Transcript t = transcribe(dir, kLibrivox + id + ".wav", false);
    expect_well_formed(t, 20000);
    ASSERT_FALSE(t.segments.empty()) << id;
    const auto ref = words(text);
    total_errors += word_error_rate(ref, words(t.text)) * double(ref.size());
    total += ref.size();
  }
  const double wer = total_errors / double(total);
  RecordProperty("word_error_rate", std::to_string(wer));
  EXPECT_LT(wer, 0.4) << "word error rate over the five recordings";
}

TEST(HelperSpeech, WordSegmentsLieInsideTheirPhrases) {
  TempDir dir;
  // Two sentences with two seconds of silence between them make two phrases.
  const auto joined = dir / "two.wav";
  Subprocess sox;
  sox.env = {"PATH=/usr/bin:/bin"};
  sox.argv = {"/usr/bin/sox", "-R", kLibrivox + "sense_and_sensibility_01_austen_64kb-0880.wav", (dir / "padded.wav").string(),
              "pad", "0", "2"};
  ASSERT_TRUE(sox.run()->succeeded());
  sox.argv = {"/usr/bin/sox", "-R", (dir / "padded.wav").string(), kLibrivox + "sense_and_sensibility_01_austen_64kb-0930.wav",
              joined.string()};
  ASSERT_TRUE(sox.run()->succeeded());

  const Transcript phrases = transcribe(dir, joined.string(), false);
  const Transcript pieces = transcribe(dir, joined.string(), true);
  expect_well_formed(phrases, 8000);
  expect_well_formed(pieces, 8000);
  ASSERT_GE(phrases.segments.size(), 2u);
  EXPECT_GE(phrases.segments.back().start_ms, 4700u) << "the second sentence starts after the silence";
  EXPECT_EQ(phrases.text, pieces.text);
  // Every word is one segment, and the words of each phrase span exactly that phrase.
  size_t w = 0;
  for (const Seg& phrase : phrases.segments) {
    const size_t count = words(phrase.text).size();
    ASSERT_LE(w + count, pieces.segments.size());
    EXPECT_EQ(pieces.segments[w].start_ms, phrase.start_ms);
    EXPECT_EQ(pieces.segments[w + count - 1].end_ms, phrase.end_ms);
    for (size_t i = w; i < w + count; ++i) {
      EXPECT_EQ(words(pieces.segments[i].text).size(), 1u);
      EXPECT_GE(pieces.segments[i].start_ms, phrase.start_ms);
      EXPECT_LE(pieces.segments[i].end_ms, phrase.end_ms);
    }
    w += count;
  }
  EXPECT_EQ(w, pieces.segments.size());
}

TEST(HelperSpeech, EspeakSpeechAtItsOwnRateIsRecognised) {
  TempDir dir;
  const auto audio = dir / "espeak.wav";  // espeak-ng writes 22050 Hz
  Subprocess espeak;
  espeak.argv = {"/usr/bin/espeak-ng", "-v", "en-us", "-s", "130", "-w", audio.string(),
                 "this is a test of the speech recognizer on this computer"};
  espeak.env = {"PATH=/usr/bin:/bin"};
  auto made = espeak.run();
  ASSERT_TRUE(made.ok() && made->succeeded());
  const Transcript t = transcribe(dir, audio.string(), true);
  expect_well_formed(t, 5000);
  ASSERT_GE(t.segments.size(), 4u) << t.text;
  const auto got = words(t.text);
  size_t known = 0;
  for (const char* w : {"this", "is", "a", "test", "the"}) known += std::count(got.begin(), got.end(), w) > 0;
  EXPECT_GE(known, 3u) << t.text;
}

TEST(HelperSpeech, SilenceGivesAnEmptyTranscript) {
  TempDir dir;
  Subprocess sox;
  sox.argv = {"/usr/bin/sox", "-R", "-n", "-r", "16000", "-b", "16", "-c", "2", (dir / "silence.wav").string(),
              "trim", "0", "3"};
  sox.env = {"PATH=/usr/bin:/bin"};
  ASSERT_TRUE(sox.run()->succeeded());
  const HelperRun run = run_helper_request(
      dir, R"({"mode":"transcribe","language":"en","audio_path":")" + (dir / "silence.wav").string() + R"("})");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.result.value_or(""), R"({"text":"","segments":[]})");
}

}  // namespace
}  // namespace vd::test
