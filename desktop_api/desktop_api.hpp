#pragma once
// Everything the desktop uses of the engine, in one place: the desktop's sources include this
// header and no other header of the engine (engine/src, the recording agent, the login starter).
// The desktop's targets compile against a single-header form of it (desktop_api/CMakeLists.txt)
// and have no engine include folder, so the compiler refuses any other engine header. A new need
// of the desktop is added here, where the whole of the engine surface it depends on can be read.

// The domain records the desktop reads and writes: presets and their sources, languages,
// recordings, calendar events, conversation candidates and speaker names.
#include "domain/calendar.hpp"
#include "domain/candidate_settings.hpp"
#include "domain/language.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"
#include "domain/speaker_name.hpp"
#include "domain/transcription_preset.hpp"

// The performance trace and speaker correction ports; the speaker candidates of a request.
#include "application/ports/performance.hpp"
#include "application/ports/speaker_correction.hpp"
#include "application/usecase/speaker_candidates.hpp"

// The configuration: the engine settings, the profile and its isolation, the profile's
// settings file, development dotenv files, processing providers and the storage-use locks of a
// migration.
#include "config/config.hpp"
#include "config/dotenv.hpp"
#include "config/processing.hpp"
#include "config/profile.hpp"
#include "config/profile_isolation.hpp"
#include "config/settings.hpp"
#include "config/storage_migration.hpp"

// The build's identity and version order; the `zozovezor` command's PATH registration.
#include "build_info/build_info.hpp"
#include "build_info/order.hpp"
#include "cli_install/cli_install.hpp"

// Diagnostics: consent, delivery, the queue and its locks, operation ids, reports and the
// performance trace's upkeep.
#include "diagnostics/delivery.hpp"
#include "diagnostics/diagnostic_event.hpp"
#include "diagnostics/locks.hpp"
#include "diagnostics/operation_ids.hpp"
#include "diagnostics/performance_maintenance.hpp"
#include "diagnostics/queue_files.hpp"
#include "diagnostics/queueing.hpp"
#include "diagnostics/report.hpp"

// The command-line contract: the transcription action, audio inputs, time inputs and the
// documents (agent skill text) the command line carries.
#include "cli/action.hpp"
#include "cli/audio_input.hpp"
#include "cli/documents.hpp"
#include "cli/time_input.hpp"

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

// The recording agent the desktop configures, starts and asks, and the login starter.
#include "agent/core/child.hpp"
#include "agent/core/configuration.hpp"
#include "agent/core/control_client.hpp"
#include "agent/core/presentation.hpp"
#include "login/starter.hpp"
