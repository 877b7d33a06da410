#pragma once
// The name and icon of an installed application, for the list of application sources: looked
// up by desktop-entry id through GIO, the icon drawn into a 64 x 64 PNG with gdk-pixbuf.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace desktop::backend {

struct ApplicationPresentation {
  std::string display_name;
  std::optional<std::string> icon_data_url;  // "data:image/png;base64,..."
};

const vd::json::RecordDesc& json_describe(vd::json::Tag<ApplicationPresentation>);

// Errors carry their display text: "cannot resolve application: <id>" for an id with a NUL,
// "application discovery failed: no application information returned" for no application,
// "invalid application snapshot: <detail>" for an answer of the lookup that cannot be read.
vd::Result<ApplicationPresentation, std::string> application_presentation(std::string_view desktop_entry_id);

// {"display_name","icon_data_url"} in that order, compact.
std::string presentation_json(const ApplicationPresentation& p);

}  // namespace desktop::backend

// The lookup itself, a plain C function: {"display_name", "icon_data_url" when an icon can be
// drawn} of an installed application's desktop-entry id as JSON text allocated with malloc
// (the caller frees it), or null when there is no such application.
extern "C" char* viduza_dazo_application_presentation(const char* bundle_identifier);
