#include "common/json.hpp"

namespace vd::json {

Error to_error(Status s) {
  Error e;
  e.line = s->line;
  e.column = s->column;
  e.message = std::move(s->message);
  if (e.line != 0) {
    e.message += " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  }
  return e;
}

Result<Value, Error> parse(std::string_view text) { return from_text<Value>(text); }

}  // namespace vd::json
