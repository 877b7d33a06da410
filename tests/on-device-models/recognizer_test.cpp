// The recognizer's cutting at pauses and its decoders side by side, on recorded sentences with
// silences between them: segments cover the stream in order and end in pauses, and recognising
// in many segments on several workers gives the words and times of one segment on one worker.
// The times of the words are those of the speech they were read from, whatever the pauses, under
// a steady hum as well, and whatever the file's sample rate. Every input is made with sox -R (no
// random dither), so that each run hears the same samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/subprocess.hpp"
#include "pause_cutter.hpp"
#include "pocketsphinx_recognizer.hpp"
#include "support/temp_dir.hpp"
#include "wav_stream.hpp"

namespace vd::ondevice {
namespace {

const std::string kLibrivox = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-";
constexpr double kGap = 1.5;  // seconds of silence after each sentence

// Five recorded sentences, each followed by `kGap` seconds of silence, as one 16 kHz WAV.
std::filesystem::path sentences(const test::TempDir& dir) {
  const auto out = dir / "sentences.wav";
  Subprocess sox;
  sox.env = {"PATH=/usr/bin:/bin"};
  sox.argv = {"/usr/bin/sox", "-R", "--combine", "concatenate"};
  for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
    const auto padded = dir / (std::string(id) + ".wav");
    Subprocess pad;
    pad.env = sox.env;
    pad.argv = {"/usr/bin/sox", "-R", kLibrivox + id + ".wav", padded.string(), "pad", "0", std::to_string(kGap)};
    auto r = pad.run();
    EXPECT_TRUE(r.ok() && r->succeeded());
    sox.argv.push_back(padded.string());
  }
  sox.argv.push_back(out.string());
  auto r = sox.run();
  EXPECT_TRUE(r.ok() && r->succeeded());
  return out;
}

std::vector<int16_t> samples_of(const std::filesystem::path& wav) {
  auto stream = WavStream::open(wav);
  EXPECT_TRUE(stream.ok());
  std::vector<int16_t> all, block;
  while (stream && stream->next(block, 4096).ok() && !block.empty()) all.insert(all.end(), block.begin(), block.end());
  return all;
}

TEST(SpeechSpans, VoicedRunsBecomeWidenedJoinedSpansInsideTheSegment) {
  // Frames: 1 voiced, 0 not. Limits: runs of 2 or more frames, joined across pauses of fewer than
  // 3 frames, widened by 1 frame before and 2 after, or in the noise cases by 3 and 4.
  const SpanLimits limits{.min_voiced = 2, .join_pause = 3, .lead = 1, .tail = 2};
  const SpanLimits wide{.min_voiced = 2, .join_pause = 3, .lead = 3, .tail = 4, .into_noise = 1};
  struct Case {
    const char* name;
    std::vector<uint8_t> voiced;
    size_t extra_samples;  // a last part frame the detector did not judge
    std::vector<std::pair<size_t, size_t>> spans;  // in frames
    std::vector<uint8_t> noise{};
  };
  const std::vector<Case> cases = {
      {"silence", {0, 0, 0, 0}, 0, {}},
      {"a run too short is no speech", {0, 0, 1, 0, 0, 0}, 0, {}},
      {"one run, widened", {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, 0, {{2, 7}}},
      {"widening stops at the segment's edges", {1, 1, 0, 0}, 0, {{0, 4}}},
      {"a short pause joins", {0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0}, 0, {{0, 9}}},
      {"a long pause parts", {0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, 0, {{0, 5}, {7, 12}}},
      {"a pause that parts two runs parts their spans at its middle", {1, 1, 0, 0, 0, 1, 1, 0}, 0, {{0, 3}, {4, 8}}},
      {"a run reaching the end takes the last part frame", {0, 0, 1, 1}, 100, {{1, 4}}},
      // Into a steady noise next to the speech by at most one frame.
      {"widening stops in a noise before", {0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, 0, {{3, 10}}, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
      {"widening stops in a noise after", {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, 0, {{0, 6}}, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSegment segment{1000, std::vector<int16_t>(c.voiced.size() * kCutterFrame + c.extra_samples), c.voiced,
                         c.noise};
    std::vector<std::pair<size_t, size_t>> got;
    for (const SpeechSpan& span : speech_spans(segment, c.noise.empty() ? limits : wide)) {
      if (span.end == segment.samples.size() && c.extra_samples > 0) {
        EXPECT_EQ(span.end % kCutterFrame, c.extra_samples);
        got.emplace_back(span.first / kCutterFrame, span.end / kCutterFrame);
        continue;
      }
      EXPECT_EQ(span.first % kCutterFrame, 0u);
      EXPECT_EQ(span.end % kCutterFrame, 0u);
      got.emplace_back(span.first / kCutterFrame, span.end / kCutterFrame);
    }
    EXPECT_EQ(got, c.spans);
  }
}

TEST(PauseCutter, SegmentsCoverTheStreamInOrderAndEndInPauses) {
  test::TempDir dir;
  const std::vector<int16_t> audio = samples_of(sentences(dir));
  ASSERT_GT(audio.size(), 30u * kCutterRate);
  // Cut while the stream is read, and, with an upper limit past the stream's end, only once it
  // has ended: the rest of a stream is cut at its pauses as well.
  for (const PauseCutter::Limits limits : {PauseCutter::Limits{4 * kCutterRate, 10 * kCutterRate},
                                           PauseCutter::Limits{4 * kCutterRate, 60 * kCutterRate}}) {
    SCOPED_TRACE(limits.max_samples / kCutterRate);
    auto cutter = PauseCutter::create(limits);
    ASSERT_TRUE(cutter);

    std::vector<AudioSegment> segments;
    for (size_t at = 0; at < audio.size(); at += 3000) {  // blocks that fit no frame size
      const size_t n = std::min<size_t>(3000, audio.size() - at);
      for (AudioSegment& p : cutter->feed(std::span(audio.data() + at, n))) segments.push_back(std::move(p));
    }
    for (AudioSegment& p : cutter->finish()) segments.push_back(std::move(p));
    EXPECT_TRUE(cutter->finish().empty());
    ASSERT_GE(segments.size(), 3u);

    std::vector<int16_t> joined;
    for (size_t i = 0; i < segments.size(); ++i) {
      const AudioSegment& p = segments[i];
      EXPECT_EQ(p.first_sample, joined.size()) << "segment " << i;
      EXPECT_EQ(p.voiced.size(), p.samples.size() / kCutterFrame) << "a verdict for each whole frame";
      joined.insert(joined.end(), p.samples.begin(), p.samples.end());
      if (i + 1 == segments.size()) break;
      EXPECT_GE(p.samples.size(), limits.min_samples) << "segment " << i;
      EXPECT_LE(p.samples.size(), limits.max_samples) << "segment " << i;
      EXPECT_EQ(p.samples.size() % 160, 0u) << "cuts fall on whole frames";
      // The cut lies in silence: the 20 ms on either side of it are (nearly) quiet.
      const size_t cut = joined.size();
      int peak = 0;
      for (size_t s = cut - 320; s < cut + 320 && s < audio.size(); ++s) peak = std::max(peak, std::abs(int(audio[s])));
      EXPECT_LT(peak, 600) << "segment " << i << " ends at sample " << cut;
    }
    EXPECT_EQ(joined, audio);
  }
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

size_t edits(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

struct Phrase {
  std::string text;
  double start_s, end_s;
};

std::vector<Phrase> recognise(PocketSphinxRecognizer& recognizer, const std::filesystem::path& wav) {
  std::vector<Phrase> out;
  auto done = recognizer.recognize("en-US", wav, [&](const RecognizedResult& r) -> Result<void, ModelError> {
    out.push_back({r.text, r.start_s, r.start_s + r.duration_s});
    return {};
  });
  EXPECT_TRUE(done.ok()) << (done ? "" : done.error().message);
  return out;
}

TEST(PocketSphinxRecognizer, ManySegmentsOnSeveralWorkersGiveTheWordsAndTimesOfOneSegment) {
  test::TempDir dir;
  const auto wav = sentences(dir);
  PocketSphinxRecognizer whole(kPocketSphinxModelDir, 1, {600 * kCutterRate, 600 * kCutterRate});
  // Segments of one or two sentences: every cut falls in a silence between them.
  PocketSphinxRecognizer segmented(kPocketSphinxModelDir, 3, {3 * kCutterRate, 9 * kCutterRate});
  const std::vector<Phrase> one = recognise(whole, wav);
  const std::vector<Phrase> many = recognise(segmented, wav);

  // A segment offset gone wrong moves a phrase by seconds; a word recognised differently (a phrase's
  // cepstral mean leans on the mean of its segment, which differs between the two cuts) moves its
  // end by up to a few tenths of a second.
  ASSERT_GE(one.size(), 5u);
  ASSERT_EQ(many.size(), one.size());
  std::string one_text, many_text;
  for (size_t i = 0; i < one.size(); ++i) {
    one_text += one[i].text + " ";
    many_text += many[i].text + " ";
    EXPECT_NEAR(many[i].start_s, one[i].start_s, 0.5) << "phrase " << i;
    EXPECT_NEAR(many[i].end_s, one[i].end_s, 0.5) << "phrase " << i << ": " << one[i].text << " / " << many[i].text;
    if (i > 0) {
      EXPECT_GE(many[i].start_s, many[i - 1].end_s) << "phrases in stream order";
    }
  }
  // A segment starts its noise estimate and its cepstral mean afresh, which may change a few words.
  const std::vector<std::string> a = words(one_text), b = words(many_text);
  EXPECT_LE(double(edits(a, b)), 0.2 * double(a.size())) << one_text << "\n" << many_text;
  // The last sentence starts after the four before it and their silences (about 28.2 s).
  EXPECT_GT(many.back().start_s, 27.0);
}

TEST(PocketSphinxRecognizer, ASegmentGivesTheSameResultWhicheverWorkerDecodesIt) {
  // One worker decodes every segment after another; three share them as they come free. A decoder
  // carrying anything from the segment it decoded before would make the two differ.
  test::TempDir dir;
  const auto wav = sentences(dir);
  const PauseCutter::Limits limits{2 * kCutterRate, 5 * kCutterRate};
  PocketSphinxRecognizer alone(kPocketSphinxModelDir, 1, limits);
  PocketSphinxRecognizer shared(kPocketSphinxModelDir, 3, limits);
  const std::vector<Phrase> a = recognise(alone, wav), b = recognise(shared, wav);
  ASSERT_GE(a.size(), 5u);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].text, b[i].text) << "phrase " << i;
    EXPECT_DOUBLE_EQ(a[i].start_s, b[i].start_s) << "phrase " << i;
    EXPECT_DOUBLE_EQ(a[i].end_s, b[i].end_s) << "phrase " << i;
  }
}

struct Speech {
  std::filesystem::path wav;
  std::vector<std::pair<double, double>> sentences;  // where each sentence is, in seconds
};

void run_tool(std::vector<std::string> argv) {
  Subprocess p;
  p.env = {"PATH=/usr/bin:/bin"};
  p.argv = std::move(argv);
  auto r = p.run();
  EXPECT_TRUE(r.ok() && r->succeeded()) << p.argv[0];
}

double seconds_of(const std::filesystem::path& wav) { return double(samples_of(wav).size()) / double(kCutterRate); }

const std::vector<std::string> kSentences = {"he wrote a long letter to his brother",
                                             "the price of fuel has gone up again", "she opened the window",
                                             "we need a clear answer from the bank"};

// Four espeak-ng sentences with the silence at their edges taken off, after `lead` seconds of
// silence and each followed by `gap` seconds of it, at 16 kHz: where the speech is, is known.
Speech spoken_with_gaps(const test::TempDir& dir, double lead, double gap, const std::string& voice = "en-us",
                        const std::vector<std::string>& texts = kSentences) {
  Speech out{dir / "speech.wav", {}};
  std::vector<std::string> concat = {"/usr/bin/sox", "-R"};
  const auto silence = [&](const std::string& name, double seconds) {
    const auto path = (dir / name).string();
    run_tool({"/usr/bin/sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "trim", "0", std::to_string(seconds)});
    return path;
  };
  if (lead > 0) concat.push_back(silence("lead.wav", lead));
  const std::string gap_wav = silence("gap.wav", gap);
  double at = lead;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto raw = (dir / ("raw" + std::to_string(i) + ".wav")).string();
    const auto clip = (dir / ("clip" + std::to_string(i) + ".wav")).string();
    run_tool({"/usr/bin/espeak-ng", "-v", voice, "-s", "150", "-w", raw, texts[i]});
    run_tool({"/usr/bin/sox", "-R", raw, "-r", "16000", clip, "silence", "1", "0.01", "0.1%", "reverse", "silence", "1",
              "0.01", "0.1%", "reverse"});
    const double seconds = seconds_of(clip);
    out.sentences.emplace_back(at, at + seconds);
    at += seconds + gap;
    concat.push_back(clip);
    concat.push_back(gap_wav);
  }
  concat.push_back(out.wav.string());
  run_tool(concat);
  return out;
}

// A fan-like hum as long as `speech`: low-passed pink noise and a 120 Hz mains tone, `below_db`
// under the speech's level (over the whole file), mixed into it; or the hum alone.
std::filesystem::path with_hum(const test::TempDir& dir, const std::filesystem::path& speech, double below_db,
                               bool hum_only = false) {
  const auto hum = dir / "hum.wav", out = dir / (hum_only ? "hum-only.wav" : "hummed.wav");
  const std::string seconds = std::to_string(seconds_of(speech));
  run_tool({"/usr/bin/sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", hum.string(), "synth", seconds,
            "pinknoise", "synth", seconds, "sine", "mix", "120", "lowpass", "1200", "highpass", "60"});
  const auto rms = [](const std::filesystem::path& wav) {
    const std::vector<int16_t> s = samples_of(wav);
    double sum = 0;
    for (const int16_t v : s) sum += double(v) * v;
    return std::sqrt(sum / double(std::max<size_t>(s.size(), 1)));
  };
  const double gain = rms(speech) / rms(hum) * std::pow(10.0, -below_db / 20);
  if (hum_only) {
    run_tool({"/usr/bin/sox", "-R", "-v", std::to_string(gain), hum.string(), out.string()});
  } else {
    run_tool({"/usr/bin/sox", "-R", "-m", speech.string(), "-v", std::to_string(gain), hum.string(), out.string()});
  }
  return out;
}

// The file at another sample rate, resampled by sox.
std::filesystem::path at_rate(const test::TempDir& dir, const std::filesystem::path& wav, int rate) {
  const auto out = dir / ("at" + std::to_string(rate) + ".wav");
  run_tool({"/usr/bin/sox", "-R", wav.string(), "-r", std::to_string(rate), out.string()});
  return out;
}

std::vector<RecognizedResult> recognise_phrases(PocketSphinxRecognizer& recognizer, const std::filesystem::path& wav) {
  std::vector<RecognizedResult> phrases;
  auto done = recognizer.recognize("en-US", wav, [&](const RecognizedResult& r) -> Result<void, ModelError> {
    phrases.push_back(r);
    return {};
  });
  EXPECT_TRUE(done.ok()) << (done ? "" : done.error().message);
  return phrases;
}

// Every phrase and word in order, each word on a sentence (give or take the silence the
// recognizer keeps around speech), and at least two words on each sentence.
void expect_words_on_the_speech(const std::vector<RecognizedResult>& phrases, const Speech& speech) {
  ASSERT_FALSE(phrases.empty());
  std::vector<size_t> words_in(speech.sentences.size(), 0);
  double last_end = 0;
  for (const RecognizedResult& phrase : phrases) {
    EXPECT_GE(phrase.start_s, last_end) << phrase.text << ": phrases in order, none over the one before";
    EXPECT_GE(phrase.start_s, speech.sentences.front().first - 0.3) << phrase.text << ": a phrase before the speech";
    for (const RecognizedPiece& piece : phrase.pieces) {
      ASSERT_TRUE(piece.start_s && piece.duration_s);
      const double s = *piece.start_s, e = s + *piece.duration_s;
      EXPECT_GE(s, phrase.start_s) << piece.text;
      EXPECT_LE(e, phrase.start_s + phrase.duration_s + 1e-9) << piece.text;
      EXPECT_GE(s, last_end - 1e-9) << piece.text << ": words in order";
      last_end = e;
      const double middle = (s + e) / 2;
      bool on_speech = false;
      for (size_t i = 0; i < speech.sentences.size(); ++i) {
        if (middle >= speech.sentences[i].first - 0.3 && middle <= speech.sentences[i].second + 0.3) {
          on_speech = true;
          ++words_in[i];
        }
      }
      EXPECT_TRUE(on_speech) << piece.text << " at " << s << "-" << e << " s lies in a pause";
    }
  }
  for (size_t i = 0; i < words_in.size(); ++i) EXPECT_GE(words_in[i], 2u) << "words on sentence " << i;
}

TEST(PocketSphinxRecognizer, WordsAreTimedOnTheSpeechTheyWereReadFromWhateverThePauses) {
  // Speech that starts after a short silence, and pauses about as long as the decoder's own voice
  // detection holds speech for: a detector that leaves speech and comes back within one block of
  // samples used to have the phrase's times counted from the second sentence, seconds late.
  for (const double gap : {0.46, 0.50, 0.54, 0.58}) {
    SCOPED_TRACE("pauses of " + std::to_string(gap) + " s");
    test::TempDir dir;
    const Speech speech = spoken_with_gaps(dir, 0.25, gap);
    PocketSphinxRecognizer recognizer(kPocketSphinxModelDir, 1);
    expect_words_on_the_speech(recognise_phrases(recognizer, speech.wav), speech);
  }
}

TEST(PocketSphinxRecognizer, AHumBeforeAndUnderTheSpeechGivesNoWordsAndNoTimesOfItsOwn) {
  // 8 s of a fan-like hum, then sentences with pauses of a second, the hum going on under them
  // 10 dB below the speech: the voice detector alone takes the hum for voice, which made the first
  // phrase start on the hum and left no pause to cut at.
  test::TempDir dir;
  const Speech speech = spoken_with_gaps(dir, 8.0, 1.0);
  const auto hummed = with_hum(dir, speech.wav, 10);
  PocketSphinxRecognizer recognizer(kPocketSphinxModelDir, 2);
  const std::vector<RecognizedResult> phrases = recognise_phrases(recognizer, hummed);
  expect_words_on_the_speech(phrases, speech);
  ASSERT_FALSE(phrases.empty());
  EXPECT_NEAR(phrases.front().start_s, speech.sentences.front().first, 0.3) << phrases.front().text;

  // The cuts fall in the pauses between the sentences, never in a sentence.
  const std::vector<int16_t> audio = samples_of(hummed);
  auto cutter = PauseCutter::create({2 * kCutterRate, 5 * kCutterRate});
  ASSERT_TRUE(cutter);
  std::vector<AudioSegment> segments;
  for (size_t at = 0; at < audio.size(); at += 2048) {
    for (AudioSegment& p : cutter->feed(std::span(audio.data() + at, std::min<size_t>(2048, audio.size() - at))))
      segments.push_back(std::move(p));
  }
  for (AudioSegment& p : cutter->finish()) segments.push_back(std::move(p));
  ASSERT_GE(segments.size(), 4u);
  for (size_t i = 1; i < segments.size(); ++i) {
    const double cut = double(segments[i].first_sample) / double(kCutterRate);
    for (const auto& [first, end] : speech.sentences) {
      EXPECT_FALSE(cut > first && cut < end) << "cut at " << cut << " s inside the sentence at " << first << "-" << end;
    }
  }
  // The hum alone is no speech: its frames are never voiced, and it gives no words.
  for (const AudioSegment& p : segments) {
    for (const SpeechSpan& span : speech_spans(p)) {
      const double first = double(p.first_sample + span.first) / double(kCutterRate);
      EXPECT_GE(first, speech.sentences.front().first - 0.5) << "a stretch of speech on the hum";
    }
  }
  EXPECT_TRUE(recognise_phrases(recognizer, with_hum(dir, speech.wav, 10, true)).empty());
}

// `seconds` of a steady noise at `dbfs` (RMS, full scale 0 dB), then `speech`: the noise stops where
// the speech starts. `synth` is sox's synth effect and what follows it.
std::filesystem::path noise_then(const test::TempDir& dir, const std::string& name, std::vector<std::string> synth,
                                 double dbfs, double seconds, const std::optional<std::filesystem::path>& speech) {
  const auto raw = dir / (name + "-raw.wav"), noise = dir / (name + ".wav"), out = dir / (name + "-then.wav");
  std::vector<std::string> argv = {"/usr/bin/sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", raw.string(),
                                   "synth", std::to_string(seconds)};
  argv.insert(argv.end(), synth.begin(), synth.end());
  run_tool(argv);
  const std::vector<int16_t> s = samples_of(raw);
  double sum = 0;
  for (const int16_t v : s) sum += double(v) * v;
  const double rms = std::sqrt(sum / double(std::max<size_t>(s.size(), 1))) / 32768;
  run_tool({"/usr/bin/sox", "-R", "-v", std::to_string(std::pow(10.0, dbfs / 20) / rms), raw.string(), noise.string()});
  if (!speech) return noise;
  run_tool({"/usr/bin/sox", "-R", noise.string(), speech->string(), out.string()});
  return out;
}

struct NoiseKind {
  const char* name;
  std::vector<std::string> synth;
};

const std::vector<NoiseKind> kNoises = {
    {"fan", {"brownnoise", "lowpass", "500"}},
    {"brown", {"brownnoise"}},
    {"hum", {"pinknoise", "synth", "8", "sine", "mix", "120", "lowpass", "1200", "highpass", "60"}},
};

TEST(PocketSphinxRecognizer, NoiseThatStopsWhereTheSpeechStartsIsNoWordAndNoPhraseOfItsOwn) {
  // 8 s of a steady noise, then speech from 8.0 s with quiet pauses. The voice detector takes such
  // noises for voice, and their level against a floor taken from the pauses after them is high:
  // the first phrase used to start on the noise (a word on it, "luo" from 0.03 s) or a phrase
  // was heard in the noise alone. Speech is voiced now and then; the noise is not. Five voices,
  // three noises, noise as loud as the speech and 10 dB under it.
  const std::vector<std::string> a = {"the train to the city leaves at half past seven from the second platform",
                                      "our team will meet on thursday morning to plan the work for the spring",
                                      "i think the second plan is better but it will cost more money"};
  const std::vector<std::string> b = {"the children played in the garden while their parents cooked dinner",
                                      "the weather will be cold and wet for the rest of the week",
                                      "i would like to book a table for four people on saturday evening"};
  struct Case {
    const char* voice;
    const std::vector<std::string>& texts;
    const char* noise;
    double dbfs;
  };
  const std::vector<Case> cases = {
      {"en-us+m3", a, "fan", -20}, {"en-us+m7", b, "fan", -20}, {"en-us+m7", b, "brown", -20},
      {"en-us+f2", a, "hum", -20}, {"en-us+m3", a, "fan", -30}, {"en-us", b, "brown", -14},
  };
  PocketSphinxRecognizer recognizer(kPocketSphinxModelDir, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.voice) + " after " + c.noise + " at " + std::to_string(int(c.dbfs)) + " dBFS");
    test::TempDir dir;
    Speech speech = spoken_with_gaps(dir, 0, 0.7, c.voice, c.texts);
    const auto kind = std::find_if(kNoises.begin(), kNoises.end(), [&](const NoiseKind& k) { return k.name == std::string(c.noise); });
    speech.wav = noise_then(dir, c.noise, kind->synth, c.dbfs, 8.0, speech.wav);
    for (auto& [first, end] : speech.sentences) {
      first += 8.0;
      end += 8.0;
    }
    // No phrase before 7.7 s (checked with the words), and the first on the first sentence.
    const std::vector<RecognizedResult> phrases = recognise_phrases(recognizer, speech.wav);
    expect_words_on_the_speech(phrases, speech);
    ASSERT_FALSE(phrases.empty());
    EXPECT_LT(phrases.front().start_s, speech.sentences.front().second) << phrases.front().text;
  }
  // The noises alone, and followed by silence, give no words.
  for (const NoiseKind& k : kNoises) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    EXPECT_TRUE(recognise_phrases(recognizer, noise_then(dir, k.name, k.synth, -20, 8.0, std::nullopt)).empty());
    const auto silence = dir / "silence.wav";
    run_tool({"/usr/bin/sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", silence.string(), "trim", "0", "6"});
    EXPECT_TRUE(recognise_phrases(recognizer, noise_then(dir, k.name, k.synth, -20, 8.0, silence)).empty());
  }
}

TEST(PocketSphinxRecognizer, AFileAtAnotherRateIsHeardAsAt16kHz) {
  // espeak-ng speaks at 22050 Hz; the same sentences at 22050 and at 44100 Hz give the words on
  // the speech at the times of the 16 kHz file.
  test::TempDir dir;
  const Speech speech = spoken_with_gaps(dir, 0.5, 1.0);
  PocketSphinxRecognizer recognizer(kPocketSphinxModelDir, 2);
  const std::vector<RecognizedResult> at16 = recognise_phrases(recognizer, speech.wav);
  for (const int rate : {22050, 44100}) {
    SCOPED_TRACE(rate);
    const std::vector<RecognizedResult> phrases = recognise_phrases(recognizer, at_rate(dir, speech.wav, rate));
    expect_words_on_the_speech(phrases, speech);
    ASSERT_EQ(phrases.size(), at16.size());
    for (size_t i = 0; i < phrases.size(); ++i) {
      EXPECT_NEAR(phrases[i].start_s, at16[i].start_s, 0.1) << phrases[i].text << " / " << at16[i].text;
      EXPECT_NEAR(phrases[i].start_s + phrases[i].duration_s, at16[i].start_s + at16[i].duration_s, 0.3);
    }
  }
}

TEST(WavStream, ResamplesWithoutFoldingBackWhatLiesAboveTheNewRate) {
  // A 1 kHz tone and a 10 kHz one at 22050 and 44100 Hz: at 16 kHz the 1 kHz tone keeps its level
  // and its place in time, and nothing of the 10 kHz one remains (linear interpolation folds it back
  // to 6 kHz, nearly as loud as it was).
  test::TempDir dir;
  for (const int rate : {22050, 44100}) {
    SCOPED_TRACE(rate);
    for (const int tone : {1000, 10000}) {
      const auto wav = dir / ("tone" + std::to_string(rate) + "-" + std::to_string(tone) + ".wav");
      run_tool({"/usr/bin/sox", "-R", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", wav.string(), "synth",
                "1", "sine", std::to_string(tone), "vol", "0.5"});
      const std::vector<int16_t> s = samples_of(wav);
      EXPECT_EQ(s.size(), 16000u);
      double error = 0, power = 0;
      for (size_t i = 1000; i + 1000 < s.size(); ++i) {
        const double expected = tone == 1000 ? 0.5 * 32768 * std::sin(2 * M_PI * tone * double(i) / 16000) : 0.0;
        error += (s[i] - expected) * (s[i] - expected);
        power += double(s[i]) * s[i];
      }
      const double rms_error = std::sqrt(error / double(s.size() - 2000));
      if (tone == 1000) {
        EXPECT_LT(rms_error, 0.01 * 0.5 * 32768) << "the tone moved or changed level";
      } else {
        EXPECT_LT(std::sqrt(power / double(s.size() - 2000)), 0.001 * 0.5 * 32768) << "the tone folded back";
      }
    }
  }
}

TEST(WavStream, SpeechAtAnyRateBecomesWhatSoxMakesOfIt) {
  // espeak-ng's sentence at its own 22050 Hz and at 32, 44.1, 48 and 96 kHz: the 16 kHz samples
  // are sox's own conversion (its high quality, linear phase, unrounded) from the first sample to
  // the last, off by the one-step dither alone: no other level, no offset, no delay, no sample more
  // or fewer. What the recognizer then hears differs from sox's dithered 16 kHz file only as much
  // as two of sox's own runs with other dither differ.
  test::TempDir dir;
  const auto own = dir / "own.wav";
  run_tool({"/usr/bin/espeak-ng", "-v", "en-us+f2", "-w", own.string(),
            "the train to the city leaves at half past seven from the second platform"});
  for (const int rate : {22050, 32000, 44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    const auto wav = rate == 22050 ? own : at_rate(dir, own, rate);
    const auto exact = dir / ("exact" + std::to_string(rate) + ".f32");
    run_tool({"/usr/bin/sox", "-R", "-D", wav.string(), "-r", "16000", "-t", "raw", "-e", "floating-point", "-b", "32",
              exact.string()});
    std::vector<float> expected;
    {
      std::FILE* f = std::fopen(exact.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      float v;
      while (std::fread(&v, sizeof v, 1, f) == 1) expected.push_back(v * 32768.0f);
      std::fclose(f);
    }
    const std::vector<int16_t> s = samples_of(wav);
    ASSERT_EQ(s.size(), expected.size());
    ASSERT_GT(s.size(), 16000u);
    double sum = 0, squares = 0, worst = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const double e = double(s[i]) - double(expected[i]);
      sum += e;
      squares += e * e;
      worst = std::max(worst, std::abs(e));
    }
    const double n = double(s.size());
    EXPECT_LT(std::abs(sum / n), 0.02) << "an offset, in 16-bit steps";
    EXPECT_NEAR(std::sqrt(squares / n), 0.5, 0.1) << "the dither and rounding, in 16-bit steps";
    EXPECT_LT(worst, 8.0) << "the filters part by more than the dither";
  }
}

TEST(PocketSphinxRecognizer, EveryRateGetsTheWordsOfThe16kHzFile) {
  // espeak-ng's own 22050 Hz sentences, and the same at 32, 44.1, 48 and 96 kHz, get as many words
  // right as the 16 kHz file sox makes of them (with its dither). Rounded to 16 bits without
  // dither, the helper's own conversion lost the quietest parts of the speech and got 5-10 %
  // more words wrong.
  test::TempDir dir;
  const std::vector<std::string> texts = {
      "we should send the new price list to every customer before the end of the month",
      "the doctor told him to rest for a week and drink plenty of water",
      "please call me back when you have read the report and checked the numbers",
      "the train to the city leaves at half past seven from the second platform",
      "she opened the window because the room was warm and the air was still",
      "our team will meet on thursday morning to plan the work for the spring",
  };
  std::vector<std::string> concat = {"/usr/bin/sox", "-R"};
  std::string reference;
  const auto gap = (dir / "gap.wav").string();
  run_tool({"/usr/bin/sox", "-R", "-n", "-r", "22050", "-c", "1", "-b", "16", gap, "trim", "0", "0.8"});
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto raw = (dir / ("s" + std::to_string(i) + ".wav")).string();
    run_tool({"/usr/bin/espeak-ng", "-v", i % 2 ? "en-us+f2" : "en-us", "-w", raw, texts[i]});
    concat.push_back(raw);
    concat.push_back(gap);
    reference += texts[i] + " ";
  }
  const auto own = dir / "own.wav";
  concat.push_back(own.string());
  run_tool(concat);
  PocketSphinxRecognizer recognizer(kPocketSphinxModelDir, 2);
  const auto wrong = [&](const std::filesystem::path& wav) {
    std::string heard;
    for (const RecognizedResult& r : recognise_phrases(recognizer, wav)) heard += r.text + " ";
    return edits(words(reference), words(heard));
  };
  const size_t at16 = wrong(at_rate(dir, own, 16000));
  for (const int rate : {22050, 32000, 44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    EXPECT_LE(wrong(rate == 22050 ? own : at_rate(dir, own, rate)), at16 + 2) << "of " << words(reference).size();
  }
}

TEST(WavStream, WhatIsNotSixteenBitsAlreadyIsRoundedWithDither) {
  // A tone of 0.4 of a 16-bit step, as 32-bit float at 44.1 kHz and as 24-bit at 16 kHz: rounded
  // plainly it is gone (every sample 0); rounded with dither it is still there at its level, under a
  // noise of about half a step. A 16-bit file at 16 kHz passes unchanged.
  test::TempDir dir;
  for (const auto& [rate, encoding] : {std::pair<int, std::vector<std::string>>{44100, {"-e", "floating-point", "-b", "32"}},
                                       {16000, {"-e", "signed-integer", "-b", "24"}}}) {
    SCOPED_TRACE(rate);
    const auto wav = dir / ("quiet" + std::to_string(rate) + ".wav");
    std::vector<std::string> argv = {"/usr/bin/sox", "-R", "-D", "-n", "-r", std::to_string(rate), "-c", "1"};
    argv.insert(argv.end(), encoding.begin(), encoding.end());
    argv.insert(argv.end(), {wav.string(), "synth", "2", "sine", "500", "vol", std::to_string(0.4 / 32768)});
    run_tool(argv);
    const std::vector<int16_t> s = samples_of(wav);
    ASSERT_EQ(s.size(), 32000u);
    double in_phase = 0, quadrature = 0, power = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      in_phase += s[i] * std::sin(2 * M_PI * 500 * double(i) / 16000);
      quadrature += s[i] * std::cos(2 * M_PI * 500 * double(i) / 16000);
      power += double(s[i]) * s[i];
    }
    const double level = 2 * std::hypot(in_phase, quadrature) / double(s.size());
    EXPECT_NEAR(level, 0.4, 0.05) << "the tone's level in 16-bit steps";
    EXPECT_LT(std::sqrt(power / double(s.size())), 0.8) << "a dither of one step either way at most";
  }
  const auto exact = dir / "exact.wav";
  run_tool({"/usr/bin/sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", exact.string(), "synth", "1", "sine", "500",
            "vol", "0.01"});
  std::vector<int16_t> written;
  {
    std::FILE* f = std::fopen(exact.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(1 << 16);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_EQ(n, 44u + 32000u);
    for (size_t i = 44; i + 1 < n; i += 2) written.push_back(int16_t(bytes[i] | (bytes[i + 1] << 8)));
  }
  EXPECT_EQ(samples_of(exact), written);
}

TEST(PocketSphinxRecognizer, GetsMostWordsOfAReadersSentencesRight) {
  // Five sentences of a reader (71 words) against their known words: this recognizer gets 22 wrong,
  // with the features normalised twice (the model's own batch mean over the mean the recognizer
  // removes) 24.
  test::TempDir dir;
  const std::string reader =
      "and mister john dashwood had then leisure to consider how much there might be prudently in his power to do for "
      "them he was not an ill disposed young man unless to be rather cold hearted and rather selfish is to be ill "
      "disposed had he married a more a amiable woman he might have been made still more respectable than he was he "
      "might even have been made amiable himself";
  PocketSphinxRecognizer recognizer(kPocketSphinxModelDir, 2);
  std::string heard;
  for (const Phrase& p : recognise(recognizer, sentences(dir))) heard += p.text + " ";
  EXPECT_LE(edits(words(reader), words(heard)), 23u) << heard;
}

}  // namespace
}  // namespace vd::ondevice
