#include "m4a_reader_target.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/audio_convert/m4a.hpp"

namespace convert = vd::platform::audio_convert;

namespace {

void m4a_check(bool condition) {
  if (!condition) std::abort();
}

// A few seconds at most, so that each input converts quickly.
constexpr std::uint64_t kMaxSamples = 16000 * 8;

}  // namespace

int vd_fuzz_m4a_reader(const uint8_t* data, size_t size) {
  // The reader takes an open regular file, read by position: the bytes become one in memory.
  const int fd = ::memfd_create("m4a-fuzz", MFD_CLOEXEC);
  m4a_check(fd >= 0);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    m4a_check(n > 0);
    written += static_cast<std::size_t>(n);
  }
  auto converted = convert::convert_m4a(fd, kMaxSamples);
  ::close(fd);
  if (converted.ok()) {
    m4a_check(converted->samples <= kMaxSamples);
    m4a_check(converted->wav.size() == 44 + converted->samples * 2);
  } else if (converted.error().kind == convert::ConvertError::Kind::Conversion) {
    const std::string_view message = converted.error().message;
    m4a_check(!message.empty());
    m4a_check(message.find("defaulting to") == std::string_view::npos);
  }
  return 0;
}
