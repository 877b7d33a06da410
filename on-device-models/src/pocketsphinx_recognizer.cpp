#include "pocketsphinx_recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "segment_workers.hpp"
#include "wav_stream.hpp"

namespace vd::ondevice {
namespace {

constexpr const char* kLocale = "en-US";
// Samples read from the audio file at a time.
constexpr size_t kBlockSamples = 2048;

struct Model {
  std::filesystem::path hmm, lm, dict;
};

Model model_files(const std::filesystem::path& dir) {
  return {dir / "en-us", dir / "en-us.lm.bin", dir / "cmudict-en-us.dict"};
}

bool model_present(const std::filesystem::path& dir) {
  std::error_code ec;
  const Model m = model_files(dir);
  return std::filesystem::is_directory(m.hmm, ec) && std::filesystem::is_regular_file(m.lm, ec) &&
         std::filesystem::is_regular_file(m.dict, ec);
}

// Silence, sentence marks and noise words are not text.
bool is_text_word(const char* word) { return word && word[0] != '<' && word[0] != '[' && word[0] != '+'; }

// "read(2)" is the dictionary's second pronunciation of "read".
std::string spelling(const char* word) {
  std::string w = word;
  const size_t paren = w.find('(');
  if (paren != std::string::npos && paren > 0 && w.back() == ')') w.resize(paren);
  return w;
}

struct DecoderDeleter {
  void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};

// Each decoder holds a model of its own, about 100 MB (the library's language model keeps state
// while it scores, so decoders cannot share one). Six keep the helper near 0.6 GB on any machine;
// a capture's recognition gains little from more, as its last segments are decoded alone.
constexpr size_t kMaxDecoders = 6;

size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return size_t(std::max(CPU_COUNT(&set), 1));
}

// One loaded model, decoding segments of a stream one after another.
class Decoder {
 public:
  static Result<Decoder, ModelError> load(const std::filesystem::path& model_dir, const std::string& locale) {
    const Model m = model_files(model_dir);
    const std::string hmm = m.hmm.string(), lm = m.lm.string(), dict = m.dict.string();
    // The library's set-up touches process-wide state (its log file above all: a `-logfn` would
    // be reopened and the old one closed under the other decoders), so decoders are made one at
    // a time and without a log file; logging is switched off once for the process instead.
    static std::mutex loading;
    std::lock_guard lock(loading);
    // Both search passes and best-path rescoring with the library's beams on phones and on the last
    // phone of words (1e-48 and 1e-40), a narrower beam on words (1e-24 against 7e-29), at most
    // 3000 HMMs a frame, a 5-frame phone-loop lookahead and silence twenty times as likely between
    // words as the library's 0.005. On read and synthetic speech with known text
    // (bench/speech_wer.py) these make fewer wrong words than pocketsphinx_continuous on most
    // corpora there (the README names those where they do not), at about the CPU of a first pass
    // alone with the library's 30000 HMMs. No silence
    // removal: the voice detector's stretches are decoded whole, every frame of them counted. The
    // decoder takes cepstra whose mean this class removes itself (see `decode`).
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                    "-fwdflat", "yes", "-bestpath", "yes", "-remove_silence", "no", "-maxhmmpf",
                    "3000", "-pl_window", "5", "-wbeam", "1e-24", "-pbeam", "1e-48", "-lpbeam", "1e-40", "-silprob", "0.1", nullptr);
    if (!config) return fail(ModelError::failed("The speech recognizer for " + locale + " could not be configured."));
    std::unique_ptr<ps_decoder_t, DecoderDeleter> ps(ps_init(config));
    cmd_ln_free_r(config);
    if (!ps) return fail(ModelError::failed("The speech model for " + locale + " could not be loaded."));
    if (cmd_ln_int32_r(ps_get_config(ps.get()), "-ceplen") != int32(kCeps))
      return fail(ModelError::failed("The speech model for " + locale + " has cepstra of an unknown length."));
    // The model's own settings name batch normalisation and win over any given here, so it is
    // switched off on the decoder's feature computation itself.
    ps_get_feat(ps.get())->cmn = CMN_NONE;
    const double frame_rate = double(cmd_ln_int32_r(ps_get_config(ps.get()), "-frate"));
    return Decoder(std::move(ps), frame_rate);
  }

  // The phrases of one segment, in order, their times counted from the stream's start. Each
  // stretch of speech the voice detector found in the segment is one phrase, decoded whole as an
  // utterance of its own: its frames count from the stretch's first sample, so the times are those
  // of the samples the words were read from. The cepstral mean taken from each stretch leans on the
  // mean of the whole segment as if that had `kSegmentMeanWeight` frames of the stretch's own: a
  // short phrase alone gives too rough a mean, and a long one keeps close to its own. Nothing of
  // another segment counts, so a segment gives the same words whichever worker decodes it.
  Result<std::vector<RecognizedResult>, ModelError> decode(const AudioSegment& segment) {
    std::vector<RecognizedResult> results;
    double last_end = 0;
    const std::vector<SpeechSpan> spans = speech_spans(segment);
    std::vector<Cepstra> cepstra;
    cepstra.reserve(spans.size());
    Mean whole;
    for (const SpeechSpan& span : spans) {
      cepstra.push_back(cepstra_of(segment.samples.data() + span.first, span.end - span.first,
                                   segment.first_sample + span.first));
      whole.add(cepstra.back());
    }
    for (size_t i = 0; i < spans.size(); ++i) {
      const SpeechSpan& span = spans[i];
      Cepstra& frames = cepstra[i];
      Mean own;
      own.add(frames);
      const std::array<double, kCeps> mean = own.leaning_on(whole, kSegmentMeanWeight);
      std::vector<mfcc_t*> rows;
      rows.reserve(frames.size());
      for (Frame& f : frames) {
        for (size_t k = 0; k < kCeps; ++k) f[k] = mfcc_t(f[k] - mean[k]);
        rows.push_back(f.data());
      }
      if (ps_start_stream(ps_.get()) < 0 || ps_start_utt(ps_.get()) < 0)
        return fail(ModelError::failed("The speech recognizer could not start."));
      if (!rows.empty() && ps_process_cep(ps_.get(), rows.data(), int(rows.size()), FALSE, TRUE) < 0)
        return fail(ModelError::failed("The speech recognizer failed on the audio."));
      ps_end_utt(ps_.get());
      const double first_s = double(segment.first_sample + span.first) / double(kCutterRate);
      const double end_s = double(segment.first_sample + span.end) / double(kCutterRate);
      // Every piece lies inside its stretch and after the piece before it.
      const auto within = [&](double t) { return std::clamp(t, std::max(first_s, last_end), end_s); };
      RecognizedResult result;
      for (ps_seg_t* seg = ps_seg_iter(ps_.get()); seg; seg = ps_seg_next(seg)) {
        const char* word = ps_seg_word(seg);
        if (!is_text_word(word)) continue;
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        const double s = within(first_s + sf / frame_rate_);
        const double e = std::max(s, within(first_s + (ef + 1) / frame_rate_));
        last_end = e;
        const std::string text = spelling(word);
        if (!result.text.empty()) result.text += ' ';
        result.text += text;
        result.pieces.push_back(RecognizedPiece{text, s, e - s});
      }
      if (result.pieces.empty()) continue;
      result.start_s = *result.pieces.front().start_s;
      result.duration_s = last_end - result.start_s;
      results.push_back(std::move(result));
    }
    return results;
  }

 private:
  static constexpr size_t kCeps = 13;
  // About ten seconds of frames.
  static constexpr double kSegmentMeanWeight = 1000;
  using Frame = std::array<mfcc_t, kCeps>;
  using Cepstra = std::vector<Frame>;

  // A running cepstral mean over the frames that carry energy (c0 >= 0), the frames the library's
  // own batch mean counts.
  struct Mean {
    std::array<double, kCeps> sum{};
    double frames = 0;
    void add(const Cepstra& cs) {
      for (const Frame& f : cs) {
        if (f[0] < 0) continue;
        for (size_t k = 0; k < kCeps; ++k) sum[k] += f[k];
        ++frames;
      }
    }
    std::array<double, kCeps> leaning_on(const Mean& wider, double weight) const {
      std::array<double, kCeps> m{};
      if (wider.frames == 0) weight = 0;
      const double n = frames + weight;
      if (n == 0) return m;
      for (size_t k = 0; k < kCeps; ++k) m[k] = (sum[k] + weight * wider.sum[k] / wider.frames) / n;
      return m;
    }
  };

  // Dither of one least significant bit (triangular) for the sample at stream position `at`: the
  // model never heard digital silence, whose log energies lie far below anything it knows (a
  // synthesizer's pauses are exact zeros). Drawn from the position alone, so that a stretch gets
  // the same dither whichever segment or worker it falls to.
  static int dither(uint64_t at) {
    const auto draw = [](uint64_t x) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdULL;
      x ^= x >> 33;
      x *= 0xc4ceb9fe1a85ec53ULL;
      x ^= x >> 33;
      return int(x & 0xffff);
    };
    return (draw(2 * at) + draw(2 * at + 1) - 0xffff) / 0x8000;  // -1, 0 or 1
  }

  // The cepstra of a stretch from the decoder's own front end, its last partial frame included.
  // `at`: the stream position of its first sample.
  Cepstra cepstra_of(const int16_t* original, size_t count, uint64_t at) {
    std::vector<int16_t> dithered(original, original + count);
    for (size_t i = 0; i < count; ++i) dithered[i] = int16_t(std::clamp(int(dithered[i]) + dither(at + i), -32768, 32767));
    const int16_t* samples = dithered.data();
    fe_t* fe = ps_get_fe(ps_.get());
    size_t left = count;
    int32 frames = 0;
    fe_start_utt(fe);
    fe_process_frames(fe, nullptr, &left, nullptr, &frames, nullptr);
    mfcc_t** buf = static_cast<mfcc_t**>(ckd_calloc_2d(size_t(frames) + 1, kCeps, sizeof(mfcc_t)));
    const int16* in = samples;
    left = count;
    int32 got = frames + 1;
    fe_process_frames(fe, &in, &left, buf, &got, nullptr);
    int32 last = 0;
    fe_end_utt(fe, buf[got], &last);
    Cepstra out(size_t(got + last));
    for (size_t i = 0; i < out.size(); ++i) std::copy_n(buf[i], kCeps, out[i].begin());
    ckd_free_2d(buf);
    return out;
  }

  Decoder(std::unique_ptr<ps_decoder_t, DecoderDeleter> ps, double frame_rate)
      : ps_(std::move(ps)), frame_rate_(frame_rate) {}

  std::unique_ptr<ps_decoder_t, DecoderDeleter> ps_;
  double frame_rate_;
};

}  // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(std::filesystem::path model_dir, size_t workers,
                                               PauseCutter::Limits limits)
    : model_dir_(std::move(model_dir)), workers_(workers), limits_(limits) {}

std::optional<std::string> PocketSphinxRecognizer::supported_locale(const std::string& language) const {
  std::string primary = language.substr(0, language.find_first_of("-_"));
  std::transform(primary.begin(), primary.end(), primary.begin(), [](unsigned char c) { return std::tolower(c); });
  if (primary == "en") return std::string(kLocale);
  return std::nullopt;
}

AssetStatus PocketSphinxRecognizer::asset_status(const std::string& locale) const {
  if (locale != kLocale) return AssetStatus::Unsupported;
  return model_present(model_dir_) ? AssetStatus::Installed : AssetStatus::Other;
}

Result<void, ModelError> PocketSphinxRecognizer::prepare_assets(const std::string& locale,
                                                                const std::function<void(double, int64_t)>&) {
  if (locale != kLocale) return fail(ModelError::failed("No speech model exists for " + locale + "."));
  // The model comes with the system's packages; there is nothing to download here.
  if (!model_present(model_dir_))
    return fail(ModelError::failed("The speech model for " + locale + " is not installed in " +
                                   model_dir_.string() + "."));
  return {};
}

Result<void, ModelError> PocketSphinxRecognizer::recognize(
    const std::string& locale, const std::filesystem::path& audio,
    const std::function<Result<void, ModelError>(const RecognizedResult&)>& on_result) {
  auto stream = WavStream::open(audio);
  if (!stream) return fail(ModelError::failed(std::move(stream).error()));
  auto cutter = PauseCutter::create(limits_);
  if (!cutter) return fail(ModelError::failed("The voice detector could not be started."));
  err_set_logfp(nullptr);  // the helper writes nothing to standard error

  // Each worker loads a model of its own and decodes the segments it takes; the results are
  // handed on in stream order at the end.
  SegmentWorkers workers(workers_ > 0 ? workers_ : std::min(available_cpus(), kMaxDecoders), [&]() -> Result<SegmentWorkers::Decode, ModelError> {
    auto decoder = Decoder::load(model_dir_, locale);
    if (!decoder) return fail(std::move(decoder).error());
    auto shared = std::make_shared<Decoder>(std::move(decoder).value());
    return SegmentWorkers::Decode([shared](const AudioSegment& segment) { return shared->decode(segment); });
  });

  std::vector<int16_t> block;
  for (bool going = true; going;) {
    auto r = stream->next(block, kBlockSamples);
    if (!r) {
      workers.fail_stream(ModelError::failed(std::move(r).error()));
      break;
    }
    if (block.empty()) {
      for (AudioSegment& segment : cutter->finish()) {
        if (!workers.hand_on(std::move(segment))) break;
      }
      break;
    }
    for (AudioSegment& segment : cutter->feed(block)) {
      if (!(going = workers.hand_on(std::move(segment)))) break;
    }
  }
  auto results = workers.finish();
  if (!results) return fail(std::move(results).error());
  for (const auto& segment_results : *results) {
    for (const RecognizedResult& result : segment_results) VD_TRY(on_result(result));
  }
  return {};
}

}  // namespace vd::ondevice
