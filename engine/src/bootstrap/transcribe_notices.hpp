#pragma once
// What `transcribe` tells the user beyond its result line: until when a range that reaches into
// the future is waited for (with the wait for a range that has not started yet, which Ctrl-C or
// a stop signal ends before anything of the run exists), and that a completed run found no
// speech.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vd::bootstrap {

// The notice printed before a range with its end after `now_unix_ms` is transcribed: until
// when it waits, and from when when the range starts later. Like every message of the command
// line it is English, whatever the display language.
std::string range_wait_text(std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, std::uint64_t now_unix_ms);

// Printed when the wait for the start was interrupted.
std::string range_wait_cancelled_text();

// Prints `notice` on standard error, then waits until the wall clock reaches `from_unix_ms`. A
// stop request (SIGINT or SIGTERM, caught from the command's start) ends the wait (false).
bool wait_for_range_start(std::uint64_t from_unix_ms, const std::string& notice);

// What a transcription stopped by a signal says: that it was cancelled, and what of it stays:
// nothing (no `run_id`), its transcript (`transcript_saved`), or failed parts that
// `transcript retry-failed` finishes.
std::string transcription_cancelled_text(const std::optional<std::string>& run_id, bool transcript_saved);

// `unix_ms` in local time as `--from` and `--to` take it: "2026-12-19T09:00:00+01:00", with the
// milliseconds when there are any.
std::string local_rfc3339_text(std::uint64_t unix_ms);

// Why a range that has ended yields nothing: no audio of its sources was recorded then. Begins
// with "No recorded audio is available", which the desktop matches.
std::string no_recorded_audio_text(std::uint64_t from_unix_ms, std::uint64_t to_unix_ms);

// What a run that could not save its audio (a full disk) says after its failure: that
// `transcript retry-failed` has no audio to work from, and the command that transcribes the
// range (or imports the file) again, the rolling recording being intact. Empty for any other run,
// and when the run's `metadata.json` cannot be read.
std::optional<std::string> unsaved_audio_text(const std::filesystem::path& run_dir);

// The note of a completed run whose transcript holds no speech.
inline constexpr const char* kNoSpeechText = "no speech was recognized in this range; the conversation has no text";

// False when the final transcript exists and holds no segment line; a file that cannot be read
// says nothing either way (true).
bool has_speech(const std::filesystem::path& transcript);

}  // namespace vd::bootstrap
