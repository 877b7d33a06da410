#include "shell/deep_links.hpp"

#include <memory>

#include "common/text.hpp"

namespace desktop::shell {

namespace {

constexpr std::string_view kBuildPrefix = "com.vuradizozez.viduza-dazo.desktop.";

// An identifier that could name another path, or carries control characters, never becomes a link.
bool valid_transcript_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of("/\\") == std::string_view::npos && !vd::contains_control_character(id);
}

// The URL standard's path-segment encoding of an identifier already checked above: the
// characters listed here and every non-ASCII byte become %XX.
std::string encode_path_segment(std::string_view text) {
  static constexpr std::string_view kEncoded = " \"#%<>?`{}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || kEncoded.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

}  // namespace

std::string link_scheme(std::string_view application_identifier) {
  if (application_identifier == backend::kBundleIdentifier) return "zozovezor-prd";
  if (application_identifier.starts_with(kBuildPrefix)) {
    return "zozovezor-" + std::string(application_identifier.substr(kBuildPrefix.size()));
  }
  return "zozovezor";
}

backend::Result<std::string> transcript_link(std::string_view application_identifier, std::string_view id) {
  const std::string scheme = link_scheme(application_identifier);
  if (!valid_transcript_id(id)) return vd::fail(backend::Error::invalid("Invalid transcript ID"));
  const std::string base = scheme + "://transcripts";
  g_autoptr(GError) error = nullptr;
  std::unique_ptr<GUri, UriFree> uri(g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, &error));
  if (!uri) return vd::fail(backend::Error::invalid(error->message));
  // Only a URL with an authority takes path segments.
  if (g_uri_get_host(uri.get()) == nullptr) return vd::fail(backend::Error::invalid("Invalid link scheme"));
  char* text = g_uri_to_string(uri.get());
  std::string link = std::string(text) + "/" + encode_path_segment(id);
  g_free(text);
  return link;
}

void PendingLink::set(std::string link) {
  std::lock_guard guard(lock_);
  link_ = std::move(link);
}

std::optional<std::string> PendingLink::get() const {
  std::lock_guard guard(lock_);
  return link_;
}

void opened(std::string_view application_identifier, std::span<const std::string> urls, PendingLink& pending,
            backend::EventSink& events, const std::function<void()>& present_main_window) {
  const std::string scheme = link_scheme(application_identifier);
  for (const std::string& url : urls) {
    const char* url_scheme = g_uri_peek_scheme(url.c_str());
    if (url_scheme == nullptr || scheme != url_scheme) continue;
    pending.set(url);
    events.emit("transcript-deep-link", vd::json::Value(url));
    if (present_main_window) present_main_window();
  }
}

void forward_open_signal(GApplication* app, OpenHandler handler) {
  auto* boxed = new OpenHandler(std::move(handler));
  g_signal_connect_data(
      app, "open",
      G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
        std::vector<std::string> urls;
        urls.reserve(static_cast<std::size_t>(count));
        for (gint i = 0; i < count; ++i) {
          char* uri = g_file_get_uri(files[i]);
          if (uri != nullptr) urls.emplace_back(uri);
          g_free(uri);
        }
        (*static_cast<OpenHandler*>(data))(urls);
      }),
      boxed, +[](gpointer data, GClosure*) { delete static_cast<OpenHandler*>(data); }, GConnectFlags(0));
}

}  // namespace desktop::shell
