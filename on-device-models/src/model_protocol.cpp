#include "model_protocol.hpp"

namespace vd::ondevice {

std::string intelligence_unavailable_message(const std::string& availability) {
  return "On-device summaries are not available on this computer (" + availability +
         "): no on-device language model is installed here. Summaries run with your own API key or Zozovezor "
         "cloud processing.";
}

}  // namespace vd::ondevice
