#pragma once
// The fixed description of the desktop application: its identity, the main window, the content
// security policy of every served page, what each window may call of the shell's own commands,
// and the web interface carried inside the program as Brotli-compressed assets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace desktop::shell {

inline constexpr std::string_view kProductName = "Zozovezor";
inline constexpr std::string_view kPackageVersion = "0.6.0";
inline constexpr std::string_view kPackageName = "viduza-dazo-desktop";

// The scheme that serves the embedded interface; pages live at kAppOrigin.
inline constexpr std::string_view kAssetScheme = "zozovezor-app";
inline constexpr std::string_view kAppOrigin = "zozovezor-app://localhost";

struct WindowSpec {
  std::string_view label;
  std::string_view title;
  std::string_view entry;  // the document the window loads, relative to kAppOrigin
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};
inline constexpr WindowSpec kMainWindow{"main", "Zozovezor", "index.html", 1440, 1024, 960, 720};

// The policy sent with every HTML response: own origin only, inline styles but no inline
// scripts, data: images, blob: media, and connections to the command bridge alone.
std::string_view content_security_policy();

// One embedded file: its key ("/index.html"), the Brotli stream and the plain size.
struct Asset {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t stored_size;
  std::size_t plain_size;
};

// The application's icon as one 1024 x 1024 8-bit RGBA PNG, built into the program so that
// every window shows it, also where the window manager does not match the window to the desktop
// entry (generated from the packaged icon).
std::span<const std::uint8_t> window_icon_png();

// The assets built into the program (generated from the built interface).
std::span<const Asset> embedded_assets();

// The asset for a request path (percent-decoded here; no query): the key itself, then with
// ".html", then "<path>/index.html", and otherwise the entry document. Null only when the
// table has no entry document either.
const Asset* find_asset(std::span<const Asset> assets, std::string_view request_path);

// The plain bytes of an asset; nothing when the stored stream is not valid Brotli.
std::optional<std::string> decompress(const Asset& asset);

// The MIME type served for a key, by its extension.
std::string_view content_type(std::string_view key);

// Whether a window of `label` may call the shell's own command `name` ("plugin:dialog|open").
// The main window may use all of them; the About window may not open the file panel or start a
// window drag.
bool shell_command_allowed(std::string_view label, std::string_view name);

// Whether a window of `label` may call the table command `name`: the main window all of them,
// the About window only what its view uses (application information, updates, error reports).
bool table_command_allowed(std::string_view label, std::string_view name);

}  // namespace desktop::shell
