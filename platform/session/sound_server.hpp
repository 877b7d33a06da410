#pragma once
// The variables through which a sound server client (libpulse) finds the session's sound
// server: its address, its cookie, its runtime and state folders, the client configuration and
// the folders it is looked up in, and the display a server may be published on. Where the server
// is named by PULSE_SERVER (a remote or nested session, WSLg, a private server), a program we
// start reaches it only when these are handed on.

namespace vd::platform {

inline constexpr const char* kSoundServerVariables[] = {
    "XDG_RUNTIME_DIR",    "PULSE_SERVER",      "PULSE_COOKIE",    "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH",
    "PULSE_CLIENTCONFIG", "PULSE_CONFIG_PATH", "XDG_CONFIG_HOME", "DISPLAY",            "XAUTHORITY"};

}  // namespace vd::platform
