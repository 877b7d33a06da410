# The adapter folders by concern, lowest group first. A folder may include from and link to
# folders of its own group and of the groups before it, never of a group after it; the
# `adapter_groups` test holds every folder to that, and to being listed here exactly once.
set(VD_ADAPTER_GROUPS observability audio storage capture services speech library)
# Traces and notices about the engine's own work.
set(VD_ADAPTER_GROUP_observability performance notification)
# Stored audio: the codec and the readers, cutters and assemblers of audio files.
set(VD_ADAPTER_GROUP_audio audio_codec playback_audio audio_clipper recording_audio_assembler voice_memo)
# The recording index, run folders, registries and the job files.
set(VD_ADAPTER_GROUP_storage
  storage recording_store run_store preset_store glossary_store transcription_progress desktop_job job_result)
# Recording: the recorder service, its capture sessions and sources, and what reads the
# continuous recording back.
set(VD_ADAPTER_GROUP_capture
  recorder application_audio core_audio_process_tap recorded_audio_recorder recorder_state recording_sources
  recording_chunk_writer recording_suggestion continuous_recorder recording_range_recorder recording_snapshot
  local_drafts waveform)
# Outside services: the account, the user's own keys, the language-model generators and the
# calendar.
set(VD_ADAPTER_GROUP_services
  application_identity account_auth byok title_generator name_generator term_suggestions candidate_classifier
  calendar)
# Speech: the managed runtime and its workers, the on-device helper, the cloud audio protocol,
# recognition and diarization, and the transcribers built from them.
set(VD_ADAPTER_GROUP_speech
  runtime_assets runtime_workers speaker_embedder community_diarizer echo_cancellation on_device_protocol apple_models
  local_models
  speech_timing duration_estimate cloud_audio_journal cloud_audio cloud_asr cloud_diarization byok_diarization
  separated_transcriber simple_transcriber)
# The conversation library and what is built over it.
set(VD_ADAPTER_GROUP_library conversation_library transcript_alignment speaker_summary)
