#include "backend/table.hpp"

namespace desktop::backend {

std::span<const Command> audio_commands() { return {}; }

}  // namespace desktop::backend
