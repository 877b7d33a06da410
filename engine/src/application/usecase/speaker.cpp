#include "application/usecase/speaker.hpp"
#include "common/overloaded.hpp"

namespace vd::usecase {
namespace {

SpeakerUseCaseError storage(ports::SpeakerStoreError e) { return {std::move(e)}; }

// The clipper ends a clip where the source's data ends, which a header that overstates its data
// puts before the window the header promised. A sample shorter than asked is refused as a window
// past the end of the source, which ends where the clip's samples did.
Result<void, ports::AudioClipperError> check_whole_window(const ports::RecordedAudio& clip, std::uint64_t start_ms,
                                                          std::uint64_t duration_ms) {
  if (!clip.pcm || clip.pcm->channels == 0 || clip.pcm->sample_rate == 0 || clip.pcm->data_offset > clip.bytes.size()) {
    return fail(ports::AudioClipperError{ports::AudioClipperError::Kind::ReadSource, "clipped audio has no sample layout"});
  }
  const auto rate = static_cast<unsigned __int128>(clip.pcm->sample_rate);
  const unsigned __int128 read = (clip.bytes.size() - clip.pcm->data_offset) / (2u * clip.pcm->channels);
  const unsigned __int128 wanted = duration_ms * rate / 1000;
  if (read >= wanted) return {};
  const unsigned __int128 ends_at = (start_ms * rate / 1000 + read) * 1000 / rate;
  return fail(ports::AudioClipperError::sample_out_of_range(start_ms, duration_ms, static_cast<std::uint64_t>(ends_at)));
}

// Cuts the sample at the whole start second and embeds it under the speaker id.
Result<std::pair<ports::RecordedAudio, domain::KnownSpeakerEmbedding>, SpeakerUseCaseError> clip_and_embed(
    const std::string& speaker_id, const std::filesystem::path& wav_path, std::uint64_t start_second,
    std::chrono::nanoseconds sample_duration, ports::AudioClipper& clipper, ports::SpeakerEmbedder& embedder) {
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sample_duration).count());
  const std::uint64_t start_ms = start_second > UINT64_MAX / 1000 ? UINT64_MAX : start_second * 1000;
  auto clip = clipper.clip_wav_segment(wav_path, start_ms, duration_ms);
  if (!clip) return fail(SpeakerUseCaseError{std::move(clip.error())});
  if (auto whole = check_whole_window(*clip, start_ms, duration_ms); !whole)
    return fail(SpeakerUseCaseError{std::move(whole.error())});
  auto embedding = embedder.embed_speaker(speaker_id, *clip);
  if (!embedding) return fail(SpeakerUseCaseError{std::move(embedding.error())});
  return std::pair{std::move(*clip), std::move(*embedding)};
}

}  // namespace

std::string SpeakerUseCaseError::text() const {
  return std::visit(Overloaded{
                        [](const ports::AudioClipperError& e) { return "speaker sample clipping failed: " + e.text(); },
                        [](const ports::SpeakerEmbedderError& e) { return "speaker embedding failed: " + e.text(); },
                        [](const ports::SpeakerStoreError& e) { return "speaker sample persistence failed: " + e.text(); },
                    },
                    cause);
}

Result<SpeakerCommandResult, SpeakerUseCaseError> run_speaker_command(const SpeakerCommand& command,
                                                                      std::chrono::nanoseconds sample_duration,
                                                                      ports::AudioClipper& clipper,
                                                                      ports::SpeakerEmbedder& embedder,
                                                                      ports::SpeakerStore& store) {
  using Out = Result<SpeakerCommandResult, SpeakerUseCaseError>;
  return std::visit(
      Overloaded{
          [&](const SpeakerCommand::Add& c) -> Out {
            auto made = clip_and_embed(c.speaker_id, c.wav_path, c.start_second, sample_duration, clipper, embedder);
            if (!made) return fail(std::move(made.error()));
            if (auto r = store.create_sample(c.speaker_id, c.display_name, made->first.bytes, made->second); !r)
              return fail(storage(std::move(r.error())));
            return SpeakerCommandResult{};
          },
          [&](const SpeakerCommand::Replace& c) -> Out {
            // A speaker whose sample cannot be read is refused before anything is cut.
            if (auto existing = store.read_sample(c.speaker_id); !existing) return fail(storage(std::move(existing.error())));
            auto made = clip_and_embed(c.speaker_id, c.wav_path, c.start_second, sample_duration, clipper, embedder);
            if (!made) return fail(std::move(made.error()));
            if (auto r = store.replace_sample(c.speaker_id, made->first.bytes, made->second); !r)
              return fail(storage(std::move(r.error())));
            return SpeakerCommandResult{};
          },
          [&](const SpeakerCommand::Rename& c) -> Out {
            if (auto r = store.rename_speaker(c.speaker_id, c.display_name); !r) return fail(storage(std::move(r.error())));
            return SpeakerCommandResult{};
          },
          [&](const SpeakerCommand::List&) -> Out {
            auto entries = store.list_sample_entries();
            if (!entries) return fail(storage(std::move(entries.error())));
            return SpeakerCommandResult{std::move(*entries)};
          },
          [&](const SpeakerCommand::Remove& c) -> Out {
            if (auto r = store.remove_sample(c.speaker_id); !r) return fail(storage(std::move(r.error())));
            return SpeakerCommandResult{};
          },
      },
      command.value);
}

}  // namespace vd::usecase
