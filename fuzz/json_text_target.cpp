#include "json_text_target.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace fuzzrec {
namespace json = vd::json;

struct Names {
  std::vector<std::string> names;
  std::optional<std::pair<std::string, uint64_t>> turn;
};
const json::RecordDesc& json_describe(json::Tag<Names>) {
  static const auto d = json::record<Names>(
      "Names", json::Unknown::Ignore,
      {json::field<&Names::names>("names", {.defaulted = true}), json::field<&Names::turn>("turn")});
  return d;
}
struct Plain {};
struct Mark {
  std::variant<Plain, Names> value;
};
const json::UnionDesc& json_describe(json::Tag<Mark>) {
  static const auto d = json::tagged_union<Mark>("Mark", "mode", {json::unit("plain"), json::fields("named")});
  return d;
}
struct Span {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::optional<Mark> mark;
};
const json::RecordDesc& json_describe(json::Tag<Span>) {
  static const auto d = json::record<Span>("Span", json::Unknown::Reject,
                                           {json::field<&Span::start_ms>("start_ms"), json::field<&Span::end_ms>("end_ms"),
                                            json::field<&Span::mark>("mark", {.skip = json::Skip::IfAbsent})});
  return d;
}
struct None {};
struct Holder {
  Span span;
  std::optional<double> score;
};
const json::RecordDesc& json_describe(json::Tag<Holder>) {
  static const auto d = json::record<Holder>("Holder", json::Unknown::Ignore,
                                             {json::flatten<&Holder::span>("span"), json::field<&Holder::score>("score")});
  return d;
}
struct Choice {
  std::variant<None, Names, Holder> value;
};
const json::UnionDesc& json_describe(json::Tag<Choice>) {
  static const auto d =
      json::tagged_union<Choice>("Choice", "kind", {json::unit("none"), json::fields("names"), json::newtype("holder")});
  return d;
}

}  // namespace fuzzrec

namespace {

template <class T>
void read_and_round_trip(std::string_view text) {
  auto r = vd::json::from_text<T>(text);
  // The fast path for embedded records must agree with the buffered path, value and message.
  {
    vd::json::ExactReadScope exact;
    auto e = vd::json::from_text<T>(text);
    if (r.ok() != e.ok()) std::abort();
    if (r.ok() && vd::json::to_compact(*r) != vd::json::to_compact(*e)) std::abort();
    if (!r.ok() && r.error().message != e.error().message) std::abort();
  }
  if (!r.ok()) return;
  const std::string out = vd::json::to_compact(*r);
  auto again = vd::json::from_text<T>(out);
  if (!again.ok() || vd::json::to_compact(*again) != out) std::abort();
  (void)vd::json::to_debug(*r);
}

}  // namespace

int vd_fuzz_json_text(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = vd::json::parse(text); v.ok()) {
    const std::string compact = v->to_compact();
    auto back = vd::json::parse(compact);
    if (!back.ok() || !(*back == *v)) std::abort();
    auto pretty = vd::json::parse(v->to_pretty());
    if (!pretty.ok() || !(*pretty == *v)) std::abort();
  }
  read_and_round_trip<fuzzrec::Choice>(text);
  read_and_round_trip<fuzzrec::Names>(text);
  read_and_round_trip<fuzzrec::Holder>(text);
  return 0;
}
