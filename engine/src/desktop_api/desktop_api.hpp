#pragma once
// What the desktop uses of the engine's adapters, in one place: the desktop's backend includes
// this header instead of reaching into the adapter folders one by one. A new need of the desktop
// is added here, where the whole of the engine surface it depends on can be read.

// Desktop jobs: the start request and process identity, the job lock and result, the job's
// files and the transcription progress record.
#include "adapters/desktop_job/desktop_job.hpp"
#include "adapters/job_result/job_result.hpp"
#include "adapters/transcription_progress/job_files.hpp"
#include "adapters/transcription_progress/transcription_progress.hpp"

// Runs, the recording index and the managed speaker runtime.
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/runtime_assets/runtime_assets.hpp"

// Listening: stored audio as WAV, cuts of it, and the timeline's waveform peaks.
#include "adapters/audio_clipper/audio_clipper.hpp"
#include "adapters/playback_audio/playback_audio.hpp"
#include "adapters/waveform/waveform.hpp"

// Diagnostics: the performance trace consent and writer.
#include "adapters/performance/consent.hpp"
#include "adapters/performance/file_recorder.hpp"

// The account and the application identity of keyring items.
#include "adapters/account_auth/account_auth.hpp"
#include "adapters/application_identity/application_identity.hpp"

// The calendar: its store, stored credentials, synchronisation and watcher ownership.
#include "adapters/calendar/calendar_store.hpp"
#include "adapters/calendar/credential_access.hpp"
#include "adapters/calendar/sync.hpp"
#include "adapters/calendar/watch.hpp"

// Speakers: names, people, registrations, unknown-speaker candidates and person summaries;
// terminology suggestions.
#include "adapters/conversation_library/speaker_candidate_store.hpp"
#include "adapters/conversation_library/speaker_names.hpp"
#include "adapters/conversation_library/speaker_people.hpp"
#include "adapters/conversation_library/speaker_registration.hpp"
#include "adapters/speaker_summary/store.hpp"
#include "adapters/term_suggestions/term_suggestions.hpp"
