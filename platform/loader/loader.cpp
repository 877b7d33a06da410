// Loading our modules with dlopen: one place that finds them and turns failures into errors.

#include "platform/loader/loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace vd::platform::loader {
namespace {

namespace fs = std::filesystem;

// The folders to look in, program-relative; see the header.
std::vector<fs::path> module_folders() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  const fs::path dir = exe.parent_path();
  std::vector<fs::path> folders{dir.parent_path() / "Frameworks", dir.parent_path() / "lib" / "zozovezor"};
  // A login item (<bundle>/Contents/Library/LoginItems/<item>.app/Contents/MacOS/<program>)
  // uses the modules of the bundle it ships in.
  const fs::path item = dir.parent_path().parent_path();
  if (item.parent_path().filename() == "LoginItems" && item.parent_path().parent_path().filename() == "Library") {
    folders.push_back(item.parent_path().parent_path().parent_path() / "Frameworks");
  }
  return folders;
}

std::string last_dl_error() {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string("unknown error");
}

}  // namespace

Result<const void*, LoadError> load_module(const char* file, const char* entry, std::uint32_t version,
                                           const char* what) {
  // dlerror() is per thread, but dlopen of the same file twice at once is needless work.
  static std::mutex mutex;
  std::lock_guard lock(mutex);

  void* handle = nullptr;
  std::string error;
  bool found = false;
  for (const auto& folder : module_folders()) {
    const fs::path candidate = folder / file;
    if (::access(candidate.c_str(), F_OK) != 0) continue;
    found = true;
    handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = last_dl_error();
    break;
  }
  if (!found) {
    handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = last_dl_error();
  }
  if (handle == nullptr) return fail(LoadError{what, std::move(error)});

  // A loaded module is never closed: its table and the code behind it live as long as the process.
  ::dlerror();
  void* symbol = ::dlsym(handle, entry);
  if (symbol == nullptr) return fail(LoadError{what, last_dl_error()});
  using Entry = const void* (*)();
  const void* table = reinterpret_cast<Entry>(symbol)();
  if (table == nullptr) return fail(LoadError{what, std::string(file) + " gave no table"});
  std::uint32_t got = 0;
  std::memcpy(&got, table, sizeof got);
  if (got != version) {
    return fail(LoadError{what, std::string(file) + " is version " + std::to_string(got) + ", expected " +
                                    std::to_string(version)});
  }
  return table;
}

}  // namespace vd::platform::loader
