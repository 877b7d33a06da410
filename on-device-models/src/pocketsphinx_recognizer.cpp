#include "pocketsphinx_recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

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
// Samples handed to the decoder at a time; the same block the command-line tool reads.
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
    // the last phone of words (1e-24, 1e-42 and 1e-30 against 7e-29, 1e-48 and 1e-40). On the
    // recordings with known transcripts these make fewer wrong words than the library's defaults
    // (the flat second pass misreads more short words of read speech than it mends) at a third
    // less CPU than both passes. Fewer HMMs a frame than 4000 start to cost words of read speech.
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                    "-fwdflat", "no", "-maxhmmpf", "4000", "-pl_window", "10", "-wbeam", "1e-24",
                    "-pbeam", "1e-42", "-lpbeam", "1e-30", nullptr);
    if (!config) return fail(ModelError::failed("The speech recognizer for " + locale + " could not be configured."));
    std::unique_ptr<ps_decoder_t, DecoderDeleter> ps(ps_init(config));
    cmd_ln_free_r(config);
    if (!ps) return fail(ModelError::failed("The speech model for " + locale + " could not be loaded."));
    const double frame_rate = double(cmd_ln_int32_r(ps_get_config(ps.get()), "-frate"));
    cmn_t* cmn = ps_get_feat(ps.get())->cmn_struct;
    std::vector<mfcc_t> initial_mean(size_t(cmn->veclen));
    cmn_live_get(cmn, initial_mean.data());
    return Decoder(std::move(ps), frame_rate, std::move(initial_mean));
  }

  // The phrases of one segment, in order, their times counted from the stream's start. Each segment
  // is a stream of its own to the decoder, so its frame numbers start at the segment.
  Result<std::vector<RecognizedResult>, ModelError> decode(const AudioSegment& segment) {
    std::vector<RecognizedResult> results;
    const double offset = double(segment.first_sample) / double(kCutterRate);
    auto deliver = [&] {
      RecognizedResult result;
      int first = -1, last = -1;
      for (ps_seg_t* seg = ps_seg_iter(ps_.get()); seg; seg = ps_seg_next(seg)) {
        const char* word = ps_seg_word(seg);
        if (!is_text_word(word)) continue;
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        const double s = offset + sf / frame_rate_;
        const double e = offset + (ef + 1) / frame_rate_;
        if (first < 0) first = sf;
        last = ef;
        const std::string text = spelling(word);
        if (!result.text.empty()) result.text += ' ';
        result.text += text;
        result.pieces.push_back(RecognizedPiece{text, s, e - s});
      }
      if (first < 0) return;
      result.start_s = offset + first / frame_rate_;
      result.duration_s = offset + (last + 1) / frame_rate_ - result.start_s;
      results.push_back(std::move(result));
    };

    const auto cannot_start = [] { return fail(ModelError::failed("The speech recognizer could not start.")); };
    // The cepstral mean the decoder learnt from its last segment would colour this one, and which
    // segment a worker decoded last depends on timing: every segment starts from the model's mean.
    cmn_live_set(ps_get_feat(ps_.get())->cmn_struct, initial_mean_.data());
    if (ps_start_stream(ps_.get()) < 0 || ps_start_utt(ps_.get()) < 0) return cannot_start();
    bool in_utterance = false;
    for (size_t at = 0; at < segment.samples.size(); at += kBlockSamples) {
      const size_t n = std::min(kBlockSamples, segment.samples.size() - at);
      if (ps_process_raw(ps_.get(), segment.samples.data() + at, n, FALSE, FALSE) < 0)
        return fail(ModelError::failed("The speech recognizer failed on the audio."));
      const bool in_speech = ps_get_in_speech(ps_.get()) != 0;
      if (in_speech) in_utterance = true;
      if (!in_speech && in_utterance) {
        ps_end_utt(ps_.get());
        deliver();
        if (ps_start_utt(ps_.get()) < 0) return cannot_start();
        in_utterance = false;
      }
    }
    ps_end_utt(ps_.get());
    if (in_utterance) deliver();
    return results;
  }

 private:
  Decoder(std::unique_ptr<ps_decoder_t, DecoderDeleter> ps, double frame_rate, std::vector<mfcc_t> initial_mean)
      : ps_(std::move(ps)), frame_rate_(frame_rate), initial_mean_(std::move(initial_mean)) {}

  std::unique_ptr<ps_decoder_t, DecoderDeleter> ps_;
  double frame_rate_;
  std::vector<mfcc_t> initial_mean_;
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
  SegmentWorkers workers(workers_ > 0 ? workers_ : available_cpus(), [&]() -> Result<SegmentWorkers::Decode, ModelError> {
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
