#pragma once
// The manual and the agent skill, embedded at build time from engine/docs.

#include <string_view>

namespace vd::cli {

std::string_view manual_document();
std::string_view agent_skill_document();

}  // namespace vd::cli
