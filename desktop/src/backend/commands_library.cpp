#include "backend/table.hpp"

namespace desktop::backend {

std::span<const Command> library_commands() { return {}; }

}  // namespace desktop::backend
