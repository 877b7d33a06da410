#include "backend/session/audio_handler.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/files.hpp"
#include "common/subprocess.hpp"

namespace desktop::backend {

namespace {

constexpr std::size_t kSniffBytes = 4096;

// The file's first bytes, read through a descriptor that refuses links and anything but a
// regular file.
Result<std::string> head_of_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return vd::fail(Error::invalid("Not an audio file: " + path.string()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return vd::fail(Error::invalid("Not an audio file: " + path.string()));
  }
  std::string bytes(kSniffBytes, '\0');
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (n < 0) return vd::fail(Error::io(vd::errno_text(errno)));
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace

Result<void> open_with_audio_handler(const std::filesystem::path& path) {
  VD_TRY_ASSIGN(head, head_of_regular_file(path));
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  const bool audio = mime != nullptr && std::string_view(mime).starts_with("audio/");
  g_free(mime);
  if (!audio) {
    g_free(type);
    return vd::fail(Error::invalid("Not an audio file: " + path.string()));
  }
  GAppInfo* handler = g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (handler == nullptr) return vd::fail(Error::invalid("No application for audio files is installed."));
  GFile* file = g_file_new_for_path(path.c_str());
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  GAppLaunchContext* context = keyless_launch_context();
  const gboolean launched = g_app_info_launch(handler, files, context, &error);
  g_object_unref(context);
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(handler);
  if (!launched) {
    std::string text = error != nullptr ? error->message : "the audio application could not be started";
    if (error != nullptr) g_error_free(error);
    return vd::fail(Error::io(std::move(text)));
  }
  return {};
}

GAppLaunchContext* keyless_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const char* key : vd::kChildWithheldVariables) g_app_launch_context_unsetenv(context, key);
  return context;
}

void withhold_keys_from_inherited_environment() {
  for (const char* key : vd::kChildWithheldVariables) ::unsetenv(key);
}

}  // namespace desktop::backend
