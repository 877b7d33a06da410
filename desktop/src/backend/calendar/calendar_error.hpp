#pragma once
// A calendar store or connection failure as a backend error: its text, as invalid input.

#include "desktop_api/desktop_api.hpp"
#include "backend/core/error.hpp"

namespace desktop::backend {

inline Error calendar_error(const vd::adapters::calendar::CalendarError& e) { return Error::invalid(e.text()); }

}  // namespace desktop::backend
