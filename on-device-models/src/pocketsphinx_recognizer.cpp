#include "pocketsphinx_recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <memory>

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

}  // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(std::filesystem::path model_dir) : model_dir_(std::move(model_dir)) {}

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

  err_set_logfp(nullptr);  // the helper writes nothing to standard error
  const Model m = model_files(model_dir_);
  const std::string hmm = m.hmm.string(), lm = m.lm.string(), dict = m.dict.string();
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-logfn", "/dev/null", nullptr);
  if (!config) return fail(ModelError::failed("The speech recognizer for " + locale + " could not be configured."));
  std::unique_ptr<ps_decoder_t, DecoderDeleter> ps(ps_init(config));
  cmd_ln_free_r(config);
  if (!ps) return fail(ModelError::failed("The speech model for " + locale + " could not be loaded."));
  const double frame_rate = double(cmd_ln_int32_r(ps_get_config(ps.get()), "-frate"));

  // Turns the finished utterance into one result; frame numbers count from the file's start.
  auto deliver = [&]() -> Result<void, ModelError> {
    RecognizedResult result;
    int first = -1, last = -1;
    for (ps_seg_t* seg = ps_seg_iter(ps.get()); seg; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      if (!is_text_word(word)) continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      const double s = sf / frame_rate;
      const double e = (ef + 1) / frame_rate;
      if (first < 0) first = sf;
      last = ef;
      const std::string text = spelling(word);
      if (!result.text.empty()) result.text += ' ';
      result.text += text;
      result.pieces.push_back(RecognizedPiece{text, s, e - s});
    }
    if (first < 0) return {};
    result.start_s = first / frame_rate;
    result.duration_s = (last + 1) / frame_rate - result.start_s;
    return on_result(result);
  };

  if (ps_start_utt(ps.get()) < 0) return fail(ModelError::failed("The speech recognizer could not start."));
  bool in_utterance = false;
  std::vector<int16_t> block;
  for (;;) {
    auto r = stream->next(block, kBlockSamples);
    if (!r) return fail(ModelError::failed(std::move(r).error()));
    if (block.empty()) break;
    if (ps_process_raw(ps.get(), block.data(), block.size(), FALSE, FALSE) < 0)
      return fail(ModelError::failed("The speech recognizer failed on the audio."));
    const bool in_speech = ps_get_in_speech(ps.get()) != 0;
    if (in_speech) in_utterance = true;
    if (!in_speech && in_utterance) {
      ps_end_utt(ps.get());
      VD_TRY(deliver());
      if (ps_start_utt(ps.get()) < 0) return fail(ModelError::failed("The speech recognizer could not start."));
      in_utterance = false;
    }
  }
  ps_end_utt(ps.get());
  if (in_utterance) VD_TRY(deliver());
  return {};
}

}  // namespace vd::ondevice
