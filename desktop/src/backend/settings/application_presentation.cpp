#include "backend/settings/application_presentation.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;

namespace {

constexpr int kIconSize = 64;

template <class T>
struct GObjectFree {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectFree<T>>;

// Icon theme folders in the order of preference for a 64-pixel image.
constexpr const char* kThemeSizes[] = {"64x64", "128x128", "96x96", "256x256", "512x512", "72x72", "48x48", "scalable", "32x32"};
constexpr const char* kIconExtensions[] = {".png", ".svg", ".xpm"};

std::vector<fs::path> data_dirs() {
  std::vector<fs::path> dirs{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); d != nullptr && *d != nullptr; ++d) dirs.emplace_back(*d);
  return dirs;
}

std::optional<fs::path> themed_icon_file(const std::string& name) {
  // A name is one file-name component; anything else names no theme icon.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  const auto dirs = data_dirs();
  for (const char* size : kThemeSizes) {
    for (const fs::path& dir : dirs) {
      for (const char* ext : kIconExtensions) {
        fs::path p = dir / "icons" / "hicolor" / size / "apps" / (name + ext);
        if (fs::is_regular_file(p, ec)) return p;
      }
    }
  }
  for (const fs::path& dir : dirs) {
    for (const char* ext : kIconExtensions) {
      fs::path p = dir / "pixmaps" / (name + ext);
      if (fs::is_regular_file(p, ec)) return p;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> icon_file(GIcon* icon) {
  if (icon == nullptr) return std::nullopt;
  if (G_IS_FILE_ICON(icon)) {
    gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    if (path == nullptr) return std::nullopt;
    fs::path p(path);
    g_free(path);
    return p;
  }
  if (G_IS_THEMED_ICON(icon)) {
    for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n != nullptr && *n != nullptr; ++n) {
      if (auto p = themed_icon_file(*n)) return p;
    }
  }
  return std::nullopt;
}

// The image scaled to fit 64 x 64, centred on a transparent square, as PNG bytes.
std::optional<std::string> icon_png(const fs::path& file) {
  GError* error = nullptr;
  GPtr<GdkPixbuf> image(gdk_pixbuf_new_from_file_at_scale(file.c_str(), kIconSize, kIconSize, TRUE, &error));
  if (error != nullptr) g_error_free(error);
  if (!image) return std::nullopt;
  GPtr<GdkPixbuf> canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize));
  if (!canvas) return std::nullopt;
  gdk_pixbuf_fill(canvas.get(), 0);
  const int w = std::min(gdk_pixbuf_get_width(image.get()), kIconSize);
  const int h = std::min(gdk_pixbuf_get_height(image.get()), kIconSize);
  const int x = (kIconSize - w) / 2;
  const int y = (kIconSize - h) / 2;
  gdk_pixbuf_composite(image.get(), canvas.get(), x, y, w, h, x, y, 1.0, 1.0, GDK_INTERP_BILINEAR, 255);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(canvas.get(), &buffer, &size, "png", &error, nullptr)) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace

const vd::json::RecordDesc& json_describe(vd::json::Tag<ApplicationPresentation>) {
  using R = ApplicationPresentation;
  static const auto d = vd::json::record<R>(
      "ApplicationPresentation", vd::json::Unknown::Ignore,
      {
          vd::json::field<&R::display_name>("display_name"),
          vd::json::field<&R::icon_data_url>("icon_data_url", {.defaulted = true, .skip = vd::json::Skip::IfAbsent}),
      });
  return d;
}

vd::Result<ApplicationPresentation, std::string> application_presentation(std::string_view id) {
  const std::string text(id);
  if (text.find('\0') != std::string::npos) return vd::fail("cannot resolve application: " + text);
  std::unique_ptr<char, decltype(&std::free)> answer(viduza_dazo_application_presentation(text.c_str()), &std::free);
  if (!answer) return vd::fail(std::string("application discovery failed: no application information returned"));
  auto parsed = vd::json::parse(answer.get());
  answer.reset();
  if (!parsed) return vd::fail("invalid application snapshot: " + parsed.error().message);
  if (const vd::json::Value* error = parsed->find("error"); error != nullptr && error->is_string()) {
    return vd::fail("application discovery failed: " + *error->as_string());
  }
  auto presentation = vd::json::from_value<ApplicationPresentation>(*parsed);
  if (!presentation) return vd::fail("invalid application snapshot: " + presentation.error().message);
  return std::move(presentation).value();
}

std::string presentation_json(const ApplicationPresentation& p) {
  std::string out = "{\"display_name\":";
  out += vd::json::Value(p.display_name).to_compact();
  out += ",\"icon_data_url\":";
  out += p.icon_data_url ? vd::json::Value(*p.icon_data_url).to_compact() : "null";
  out += "}";
  return out;
}

}  // namespace desktop::backend

extern "C" __attribute__((visibility("default"))) char* viduza_dazo_application_presentation(const char* bundle_identifier) {
  using namespace desktop::backend;
  if (bundle_identifier == nullptr) return nullptr;
  const std::string id(bundle_identifier);
  // Only a desktop-entry id: a name with a folder in it could reach a file outside the entries.
  if (id.empty() || id.find('/') != std::string::npos) return nullptr;
  GPtr<GDesktopAppInfo> info(g_desktop_app_info_new((id + ".desktop").c_str()));
  if (!info) return nullptr;
  vd::json::Object out;
  const char* name = g_app_info_get_display_name(G_APP_INFO(info.get()));
  if (name == nullptr || *name == '\0') name = g_app_info_get_name(G_APP_INFO(info.get()));
  const char* file_name = g_desktop_app_info_get_filename(info.get());
  std::string shown = name != nullptr && *name != '\0' ? name
                      : file_name != nullptr      ? fs::path(file_name).filename().string()
                                                  : id + ".desktop";
  out["display_name"] = vd::json::Value(vd::replace_invalid_bytes(shown));
  if (auto file = icon_file(g_app_info_get_icon(G_APP_INFO(info.get())))) {
    if (auto png = icon_png(*file)) out["icon_data_url"] = vd::json::Value("data:image/png;base64," + vd::base64_encode(*png));
  }
  const std::string text = vd::json::Value(std::move(out)).to_compact();
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}
