#pragma once
// Speaker correction of saved conversations: ranking the registered voices against one
// utterance (from its audio, or from the candidates saved when it was transcribed), and giving
// one utterance, or every unidentified utterance with the same voice, a registered speaker.
// Corrections hold the run lock exclusively and, inside it, the speaker-names lock; the match
// queries hold the run lock shared. A held run lock is never waited for.

#include <filesystem>
#include <string>

#include "application/ports/speaker_correction.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"

namespace vd::adapters {

class FileSystemSpeakerCorrectionStore final : public ports::SpeakerCorrectionStore {
 public:
  using Error = ports::SpeakerCorrectionError;

  // `text_root` holds runs/ and speakers/; `audio_root` the runs' audio and the voice samples.
  FileSystemSpeakerCorrectionStore(std::filesystem::path text_root, std::filesystem::path audio_root)
      : text_root_(std::move(text_root)), audio_root_(std::move(audio_root)) {}

  // Embeds an isolated clip of the utterance (labelled "candidate") and ranks the registered
  // voices against it. The run lock is released before the embedder runs.
  Result<ports::VoiceCandidates, Error> speaker_matches(const std::string& run_id,
                                                        const ports::SpeakerMatchTarget& target,
                                                        ports::SpeakerEmbedder& embedder);
  // The voice candidates stored for the utterance when it was transcribed; reads no audio.
  Result<ports::VoiceCandidates, Error> saved_speaker_matches(const std::string& run_id,
                                                              const ports::SpeakerMatchTarget& target);
  Result<void, Error> correct_speaker(const std::string& run_id, const ports::SpeakerCorrection& correction) override;
  // As correct_speaker, and also relabels the unidentified utterances whose voice matches.
  Result<void, Error> correct_speaker_with(const std::string& run_id, const ports::SpeakerCorrection& correction,
                                           ports::SpeakerEmbedder& embedder);

 private:
  Result<void, Error> correct(const std::string& run_id, const ports::SpeakerCorrection& correction,
                              ports::SpeakerEmbedder* embedder);

  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
};

}  // namespace vd::adapters
