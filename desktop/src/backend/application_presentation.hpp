#pragma once
// The name and icon of an installed application, for the list of application sources: looked
// up by desktop-entry id through GIO, the icon drawn into a 64 x 64 PNG with gdk-pixbuf.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace desktop::backend {

struct ApplicationPresentation {
  std::string display_name;
  std::optional<std::string> icon_data_url;  // "data:image/png;base64,..."
};

// Errors carry their display text: "cannot resolve application: <id>" for an id with a NUL,
// "application discovery failed: no application information returned" for no application.
vd::Result<ApplicationPresentation, std::string> application_presentation(std::string_view desktop_entry_id);

// {"display_name","icon_data_url"} in that order, compact.
std::string presentation_json(const ApplicationPresentation& p);

}  // namespace desktop::backend
