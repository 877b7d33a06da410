#pragma once
// Buffered content: a copy of a JSON value with object keys kept in document order,
// made while reading so that a value can be read again (tagged unions, embedded records).

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/de.hpp"

namespace vd::json {

struct Content;
struct ContentEntry;
using ContentSeq = std::vector<Content>;
using ContentMap = std::vector<ContentEntry>;

struct Content {
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, ContentSeq, ContentMap> v;
  Unexpected unexpected() const;
};

struct ContentEntry {
  std::string first;
  Content second;
};

// Reads any value of a source into buffered content.
Status buffer_content(Deserializer& d, Content& out);

// Reads a buffered value. `seq_end_check`/`map_end_check` report elements that the
// visitor left unread, as the buffered form requires.
class ContentDeserializer final : public Deserializer {
 public:
  explicit ContentDeserializer(const Content& c) : c_(c) {}
  Status deserialize_any(Visitor& v) override;
  Status deserialize_bool(Visitor& v) override;
  Status deserialize_number(Visitor& v) override;
  Status deserialize_str(Visitor& v) override;
  Status deserialize_option(Visitor& v) override;
  Status deserialize_seq(Visitor& v) override;
  Status deserialize_tuple(Visitor& v) override { return deserialize_seq(v); }
  Status deserialize_struct(Visitor& v) override;
  Status deserialize_map(Visitor& v) override;
  Status deserialize_enum(Visitor& v) override;
  Status deserialize_identifier(Visitor& v) override;
  Status deserialize_ignored_any() override { return nullptr; }

 private:
  const Content& c_;
};

// Visits a buffered sequence and reports elements left over.
Status visit_content_seq(const ContentSeq& seq, Visitor& v);
// Visits a buffered map and reports entries left over.
Status visit_content_map(const ContentMap& map, Visitor& v);

}  // namespace vd::json
