#pragma once
// Where a bundle's desktop state and engine profile lie. A verification build (an identifier
// "com.vuradizozez.viduza-dazo.desktop.dev-…") may carry `verification-profile.json` in its
// resources, naming a private, disposable profile folder `<…>/.dev/profile` (or `.dev/empty`);
// it then keeps everything there, its desktop state in the folder `desktop-state`. Every build
// but the released product and the legacy development build must keep its profile's storage
// inside the profile folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.hpp"

namespace desktop::backend::settings {

// The running desktop's lock and the socket that later starts reach it by, in the desktop state
// folder: they say nothing about the state itself (a state folder holding only them is new).
inline constexpr const char* kInstanceLockName = "desktop-instance.lock";
inline constexpr const char* kInstanceSocketName = "desktop-instance.sock";

// Any identifier but the released product's and the legacy development build's. The released
// product is exempt from the isolation check: a storage move puts its conversations or audio in
// a folder the user chose outside the profile, and its start-up must go on finding them there.
bool isolated_identifier(std::string_view identifier);
// A verification build's identifier: at least 40 characters beginning with the development prefix.
bool verification_identifier(std::string_view identifier);

// The verification profile the bundle names; none for other identifiers and when the file is
// absent. `Io` when it cannot be read, `Json` when it is not one JSON string, `Invalid`
// "Invalid verification profile path" for a path that breaks the rules, `Invalid` with the
// profile error's text when the profile's storage is not its own.
Result<std::optional<std::filesystem::path>> verification_profile(const Bundle& bundle);

// The verification profile's `desktop-state`, else VIDUZA_DAZO_DESKTOP_STATE_DIR, else the
// application's configuration folder.
Result<std::filesystem::path> desktop_state_directory(const std::vector<std::string>& environment,
                                                      const Bundle& bundle);

// The verification profile, else the bundle's profile folder under the user's application
// data folder; an isolated build's profile must pass the isolation check.
Result<std::filesystem::path> managed_profile_root(const Context& ctx);

// The isolation check of an isolated build's profile, as the desktop reports it.
Result<void> check_isolation(const Bundle& bundle, const std::filesystem::path& root);

}  // namespace desktop::backend::settings
