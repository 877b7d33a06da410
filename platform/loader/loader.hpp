#pragma once
// Our modules: code that needs a heavy shared library (FFmpeg, libpulse, libcurl, ...) is built
// into a small shared object of ours, loaded on first use instead of at every start of the
// engine. A module exports one C entry point that returns its table of functions.
//
// A module is looked up, in order, in "<program folder>/../Frameworks" (the bundle's
// Contents/Frameworks, and the build tree's Frameworks folder), in
// "<program folder>/../lib/zozovezor" (an installed prefix), for a login item inside a bundle
// (<bundle>/Contents/Library/LoginItems/<item>.app/Contents/MacOS) in the bundle's
// Contents/Frameworks, and then by the dynamic linker's
// own search of the calling program (its RUNPATH, LD_LIBRARY_PATH), where <program folder> is
// the folder of /proc/self/exe. The first file found is loaded with RTLD_NOW | RTLD_LOCAL, so a
// missing dependency of the module shows up at once, as the load's error.
//
// Thread-safe; a module stays loaded for the life of the process.

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace vd::platform::loader {

// A module that could not be loaded. `text()` is the display text:
// "<what> libraries are not available: <the dynamic linker's text>".
struct LoadError {
  std::string what;    // the library the module wraps, as users know it: "FFmpeg"
  std::string detail;  // dlerror() text, or why the module's table was refused
  std::string text() const { return what + " libraries are not available: " + detail; }
};

// Loads `file` (e.g. "libvd-ffmpeg.so") and calls its entry point `entry`, a function
// `const void* entry()` returning the module's table. The table's first field is its
// version, a std::uint32_t that must equal `version` (a module from another build is refused).
// Each call returns the same table once loaded; a failure is tried again on the next call.
Result<const void*, LoadError> load_module(const char* file, const char* entry, std::uint32_t version,
                                           const char* what);

// The same for a table type whose first member is `std::uint32_t version`.
template <class Table>
Result<const Table*, LoadError> load(const char* file, const char* entry, const char* what) {
  auto loaded = load_module(file, entry, Table::kVersion, what);
  if (!loaded.ok()) return fail(std::move(loaded).error());
  return static_cast<const Table*>(loaded.value());
}

}  // namespace vd::platform::loader

// Defines a module's entry point: extern "C", the only symbol the module exports.
#define VD_MODULE_ENTRY(name) extern "C" __attribute__((visibility("default"))) const void* name()
