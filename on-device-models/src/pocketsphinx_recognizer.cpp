#include "pocketsphinx_recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <sched.h>

#include <algorithm>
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
    // The first search pass with its best-path rescoring, without the flat second pass, at most
    // 4000 HMMs a frame, a 10-frame phone-loop lookahead and narrower beams on words, phones and
    // the last phone of words (1e-24, 1e-42 and 1e-30 against 7e-29, 1e-48 and 1e-40). On read
    // and synthetic speech with known text (bench/speech_wer.py) these make as few wrong words as
    // the library's defaults on most of it at less than half their CPU; the library's defaults
    // with its flat second pass make fewer on long synthetic recordings at more than twice the
    // CPU, too slow for a capture on two processors. No silence removal: the voice detector's
    // stretches are decoded whole, every frame of them counted.
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                    "-fwdflat", "no", "-remove_silence", "no", "-maxhmmpf", "4000", "-pl_window", "10", "-wbeam",
                    "1e-24", "-pbeam", "1e-42", "-lpbeam", "1e-30", nullptr);
    if (!config) return fail(ModelError::failed("The speech recognizer for " + locale + " could not be configured."));
    std::unique_ptr<ps_decoder_t, DecoderDeleter> ps(ps_init(config));
    cmd_ln_free_r(config);
    if (!ps) return fail(ModelError::failed("The speech model for " + locale + " could not be loaded."));
    const double frame_rate = double(cmd_ln_int32_r(ps_get_config(ps.get()), "-frate"));
    return Decoder(std::move(ps), frame_rate);
  }

  // The phrases of one segment, in order, their times counted from the stream's start. Each
  // stretch of speech the voice detector found in the segment is one phrase, decoded whole as a
  // stream of its own: its frames count from the stretch's first sample, so the times are those of
  // the samples the words were read from. A whole utterance also gets the cepstral mean of its own
  // frames, as the model was trained with, and nothing of the stretch decoded before it, so a
  // segment gives the same words whichever worker decodes it.
  Result<std::vector<RecognizedResult>, ModelError> decode(const AudioSegment& segment) {
    std::vector<RecognizedResult> results;
    double last_end = 0;
    for (const SpeechSpan& span : speech_spans(segment)) {
      if (ps_start_stream(ps_.get()) < 0 || ps_start_utt(ps_.get()) < 0)
        return fail(ModelError::failed("The speech recognizer could not start."));
      if (ps_process_raw(ps_.get(), segment.samples.data() + span.first, span.end - span.first, FALSE, TRUE) < 0)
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
