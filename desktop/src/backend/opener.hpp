#pragma once
// The desktop session's providers on Linux: audio files open in the default audio application
// (never a generic opener), files are shown through the file manager's D-Bus ShowItems (else
// their folder is opened); the login item is the XDG autostart entry.

#include <memory>

#include "backend/context.hpp"

namespace desktop::backend {

std::shared_ptr<Opener> system_opener(const Context& ctx);
std::shared_ptr<LoginItem> system_login_item(const Context& ctx);

// Gives the context the system's providers (and the job view of the job family).
void install_system_providers(Context& ctx);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace desktop::backend
