// Defaults for modules not built into this program; a module's own definition wins at link time.
#include "shell/modules.hpp"

#include <functional>
#include <mutex>

#include "shell/shell.hpp"
#include "shell/states.hpp"

#define VD_MODULE_DEFAULT __attribute__((weak))

namespace desktop::about {
VD_MODULE_DEFAULT void install(shell::Shell&) {}
}  // namespace desktop::about

namespace desktop::deep_link {
VD_MODULE_DEFAULT void install(shell::Shell&) {}
VD_MODULE_DEFAULT void opened(shell::Shell&, const std::vector<std::string>&) {}
}  // namespace desktop::deep_link

namespace desktop::media_controls {
VD_MODULE_DEFAULT void install(shell::Shell&) {}
}  // namespace desktop::media_controls

namespace desktop::updates {
VD_MODULE_DEFAULT std::optional<std::string> apply_pending(std::string_view) { return std::nullopt; }
}  // namespace desktop::updates

namespace desktop::speakers {
VD_MODULE_DEFAULT void stop_summary_scheduler() {}
}  // namespace desktop::speakers

namespace desktop::local_models {
VD_MODULE_DEFAULT void stop_preparation(shell::Shell& shell) {
  auto& preparation = shell.states().get<shell::Preparation>();
  std::function<void()> stop;
  {
    std::lock_guard lock(preparation.lock);
    stop = std::move(preparation.stop);
  }
  if (stop) stop();
}
}  // namespace desktop::local_models
