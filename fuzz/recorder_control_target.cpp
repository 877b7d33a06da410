#include "recorder_control_target.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/continuous_recorder/control_socket.hpp"
#include "common/json.hpp"
#include "domain/recording.hpp"

int vd_fuzz_recorder_control(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  // The service's side: whatever parses must write back to a line that parses the same.
  auto command = vd::adapters::parse_control_request(line);
  if (command.ok()) {
    auto again = vd::adapters::parse_control_request(vd::json::to_compact(*command) + "\n");
    if (!again.ok() || *again != *command) std::abort();
  } else if (command.error().text.rfind("invalid recorder control request: ", 0) != 0) {
    std::abort();
  }

  // The client's side: a reply line from the service.
  auto reply = vd::json::from_text<vd::domain::RecorderControlResponse>(line);
  if (reply.ok()) {
    auto again = vd::json::from_text<vd::domain::RecorderControlResponse>(vd::json::to_compact(*reply));
    if (!again.ok() || *again != *reply) std::abort();
  }
  return 0;
}
