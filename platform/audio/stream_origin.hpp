#pragma once
// The process behind a sound server client or stream, as this machine's process table knows it.
//
// A client names its process by what its sound library reported: `application.process.id` and
// `application.process.binary`. Inside a sandbox with its own pid namespace (Flatpak) that id
// is the sandbox's own, often "1" or "2", and names some other process of the host. What the
// server proved about the client decides instead:
//
// - PipeWire's pulse server checks a client's sandbox itself and marks a Flatpak client's
//   streams with `pipewire.client.access = "flatpak"` and `pipewire.access.portal.app_id`: such
//   a stream belongs to a process of that Flatpak whose innermost pid (the last `NSpid` entry of
//   /proc/<pid>/status) is the reported one; the host's process of that pid never does.
// - PulseAudio proves nothing: a reported pid that is a process of our own pid namespace running
//   the reported program is that process; otherwise the processes of Flatpak sandboxes (whose
//   A stream that PipeWire did not mark is never a sandbox's: a host program may report a
//   sandbox's inner pid and program, and PipeWire's silence is its proof that it is not one.
// - PulseAudio proves nothing: a reported pid that is a process of our own pid namespace running
//   the reported program is that process; otherwise the processes of Flatpak sandboxes (whose
//   root holds a `.flatpak-info` naming the app) with that innermost pid and that program are
//   looked for, afresh for every question, since sandboxes come and go. Sandboxes of two
//   different applications that fit (or one that names no application beside one that does) are
//   no answer: the stream is then nobody's rather than recorded as another application's, and a
//   note says so.
//
// Self-contained (the standard library and /proc only), so that the libpulse module and the
// programs can both hold it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd::platform::audio {

struct StreamOrigin {
  std::int32_t pid = 0;    // "application.process.id"; 0 when absent or not a positive number
  std::string binary;      // "application.process.binary": the program's file name
  std::string flatpak_id;  // "pipewire.access.portal.app_id" of a client the server saw as Flatpak
  // The server marks the streams of sandboxed clients itself (PipeWire): an unmarked stream is a
  // host process's, never a sandbox's.
  bool sandboxes_marked = false;
  bool operator==(const StreamOrigin&) const = default;
  bool operator<(const StreamOrigin& o) const {
    if (pid != o.pid) return pid < o.pid;
    if (binary != o.binary) return binary < o.binary;
    if (flatpak_id != o.flatpak_id) return flatpak_id < o.flatpak_id;
    return sandboxes_marked < o.sandboxes_marked;
  }
};

// The real path of a process's executable; empty when it cannot be read or the process is gone.
std::string process_executable(std::int32_t pid);

// The pid a proplist value names: a positive decimal number that fits; 0 otherwise.
std::int32_t parse_process_id(std::string_view text);

// The pids of the `NSpid:` line of a /proc/<pid>/status text, outermost first; empty when the
// text has none (a kernel before 4.1).
std::vector<std::int32_t> namespace_pids(std::string_view status);

// The Flatpak application id that a `.flatpak-info` file names ([Application] name=); empty
// when none.
std::string flatpak_id_of_info(std::string_view info);

// The host pid of the process behind a stream, by the rules above; 0 when there is none or the
// evidence does not single out one application.
std::int32_t host_pid_of(const StreamOrigin& origin);

// What `host_pid_of` could not decide, in words for the recorder's log: one note each time a
// stream's program comes to fit the sandboxes of several applications (or the set of them
// changes), taken once.
std::vector<std::string> take_origin_notes();

// The same notes of the streams that fit the sandbox of `flatpak_id` among others and were
// recorded for none, while that lasts (seen so within the last few seconds), however often taken.
std::vector<std::string> unresolved_origin_notes(std::string_view flatpak_id);

}  // namespace vd::platform::audio
