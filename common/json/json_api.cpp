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

// A value tree holds no embedded records, so it is read once, straight into the result.
Result<Value, Error> parse(std::string_view text) {
  Result<Value, Error> out{Value()};
  TextDeserializer d(text);
  Status s = read_value(d, *out);
  if (!s) s = d.end();
  if (s) return fail(to_error(std::move(s)));
  return out;
}

}  // namespace vd::json
