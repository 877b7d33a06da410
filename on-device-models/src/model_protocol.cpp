#include "model_protocol.hpp"

namespace vd::ondevice {

std::string intelligence_unavailable_message(bool not_here) {
  const std::string why = not_here ? "On-device summaries are not available on this computer: no on-device language "
                                     "model is installed here."
                                   : "On-device summaries are not available right now: the on-device language model "
                                     "is not ready.";
  return why + " Summaries run with your own API key or Zozovezor cloud processing.";
}

}  // namespace vd::ondevice
