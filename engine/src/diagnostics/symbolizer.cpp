// The symbolizer module: libdwfl over this process's own mappings.

#include "diagnostics/symbolizer.hpp"

#include <elfutils/libdwfl.h>
#include <unistd.h>

#include "platform/loader/loader.hpp"

namespace vd::diagnostics {
namespace {

std::vector<RawFrame> symbolize(const std::uintptr_t* addresses, std::size_t count) {
  std::vector<RawFrame> frames;
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
  Dwfl* dwfl = dwfl_begin(&callbacks);
  if (dwfl == nullptr) return frames;
  if (dwfl_linux_proc_report(dwfl, ::getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
    dwfl_end(dwfl);
    return frames;
  }
  for (std::size_t i = 0; i < count; ++i) {
    RawFrame frame;
    const Dwarf_Addr pc = addresses[i];
    if (Dwfl_Module* module = dwfl_addrmodule(dwfl, pc)) {
      if (const char* raw = dwfl_module_addrname(module, pc)) frame.symbol = raw;
      if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
        int number = 0;
        if (dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr) != nullptr && number > 0)
          frame.lineno = static_cast<uint32_t>(number);
      }
    }
    frames.push_back(std::move(frame));
  }
  dwfl_end(dwfl);
  return frames;
}

}  // namespace
}  // namespace vd::diagnostics

VD_MODULE_ENTRY(vd_module_dw) {
  static const vd::diagnostics::SymbolizerModule table{vd::diagnostics::SymbolizerModule::kVersion,
                                                       &vd::diagnostics::symbolize};
  return &table;
}
