#pragma once
// The engine's flat interface to the machine's applications and audio: the process tap and
// JSON queries about applications, audio processes and the default output device. Plain
// numbers, pointers, NUL-terminated UTF-8 and JSON text cross it; no C++ type does.
//
// Object ids of audio processes are their process ids. JSON results are allocated with
// malloc and released with viduza_dazo_application_audio_free. Error buffers receive one
// line, truncated to their capacity and always NUL-terminated, when non-null with a
// capacity above 0.

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct ViduzaDazoProcessTap ViduzaDazoProcessTap;

// Starts a tap over the processes `ids` (`count` may be 0; `ids` may then be null). Only
// `mute_behavior` 0 (the processes stay audible) is supported. Reports the tap's format.
ViduzaDazoProcessTap* viduza_dazo_process_tap_create(const uint32_t* ids, size_t count, int32_t mute_behavior,
                                                     double* sample_rate, uint32_t* bits_per_channel,
                                                     bool* is_float, char* error, size_t error_capacity);
// Copies up to `capacity` bytes (whole frames) of captured PCM; `dropped` receives the bytes
// lost to a full ring since the previous read. 0 when nothing is ready or an argument is null.
size_t viduza_dazo_process_tap_read(ViduzaDazoProcessTap* tap, uint8_t* destination, size_t capacity,
                                    uint64_t* dropped);
// Waits until captured PCM is ready to read, the tap is woken, or `timeout_ms` passes; true
// when PCM is ready. False at once for null.
bool viduza_dazo_process_tap_wait(ViduzaDazoProcessTap* tap, uint32_t timeout_ms);
// Ends the reader's present and future waits: called when the reader is to stop.
void viduza_dazo_process_tap_wake(ViduzaDazoProcessTap* tap);
// Follows the processes `ids` from now on, without restarting the capture.
bool viduza_dazo_process_tap_update(ViduzaDazoProcessTap* tap, const uint32_t* ids, size_t count, char* error,
                                    size_t error_capacity);
void viduza_dazo_process_tap_progress(ViduzaDazoProcessTap* tap, uint64_t* io_callbacks, uint64_t* bytes_written);
// A count that moves whenever the sound server's clients or playback streams change; 0 for null.
uint64_t viduza_dazo_process_tap_changes(ViduzaDazoProcessTap* tap);
// How many nanoseconds before a sample enters the tap's ring it arrived from the sound server;
// 0 for null.
uint64_t viduza_dazo_process_tap_delay_ns(ViduzaDazoProcessTap* tap);
// Stops the capture and frees the tap; null does nothing. Only after the reader has stopped.
void viduza_dazo_process_tap_destroy(ViduzaDazoProcessTap* tap);

// True when some running process belongs to the application with this desktop-entry id.
bool viduza_dazo_application_is_running(const char* bundle_id);
// {"bundle_id","display_name","bundle_path"} of a desktop-entry id, or of a path (beginning
// with "/") to a desktop file or an application's install folder; null when there is none.
char* viduza_dazo_audio_application(const char* application);
// {"applications":[...],"processes":[{"object_id","pid","bundle_id","executable_path",
// "running_output"}]}, or {"error":"..."} when the sound server cannot be asked. The
// applications are every installed one, those that run first; a process's "bundle_id" is the
// application it belongs to (platform/audio/applications.hpp), empty when none.
char* viduza_dazo_application_audio_snapshot(void);
// The same with only the running applications whose desktop-entry id is `bundle_id`: the
// other applications' processes are not looked for.
char* viduza_dazo_application_audio_snapshot_of(const char* bundle_id);
// {"device_uid","device_name","transport_type","data_source"}, each only when known; {}
// without a default output device.
char* viduza_dazo_default_output_snapshot(void);
// ["..."]: why streams were recorded for no application since the previous call (a stream that
// fits the sandboxes of several applications), each said once; [] when nothing new.
char* viduza_dazo_application_audio_notes(void);
// ["..."]: the same notes of the streams that fit the sandbox of the application `bundle_id`
// beside another's, while they do; [] when none, or the application is not a sandbox's.
char* viduza_dazo_application_audio_unresolved_of(const char* bundle_id);
void viduza_dazo_application_audio_free(char* json);

}  // extern "C"
