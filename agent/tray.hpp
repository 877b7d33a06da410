#pragma once
// The agent's tray icon and menu on GTK 3 with an application indicator.

#include <memory>

#include "agent/core/agent.hpp"

namespace agent {

class TrayApplication {
 public:
  virtual ~TrayApplication() = default;
  virtual AgentView& view() = 0;
  // Builds the indicator and its menu for `agent` and runs the GTK main loop until the view is
  // told to terminate.
  virtual void run(Agent& agent) = 0;
};

// A tray when a display and a tray host are there; null otherwise.
std::unique_ptr<TrayApplication> makeTray(int& argc, char**& argv);

}  // namespace agent
