#include "backend/core/args.hpp"

namespace desktop::backend::args {

namespace {

Error refused(std::string_view key, std::string_view expected) {
  return Error::invalid("invalid args `" + std::string(key) + "`: expected " + std::string(expected));
}

const vd::json::Value* member(const vd::json::Value& args, std::string_view key) {
  const vd::json::Value* v = args.find(key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

}  // namespace

Result<std::string> string(const vd::json::Value& a, std::string_view key) {
  const auto* v = member(a, key);
  if (v == nullptr || !v->is_string()) return vd::fail(refused(key, "a string"));
  return *v->as_string();
}

Result<std::optional<std::string>> optional_string(const vd::json::Value& a, std::string_view key) {
  const auto* v = member(a, key);
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return vd::fail(refused(key, "a string or null"));
  return std::optional<std::string>(*v->as_string());
}

Result<std::uint64_t> u64(const vd::json::Value& a, std::string_view key) {
  const auto* v = member(a, key);
  if (v == nullptr || v->as_u64() == nullptr) return vd::fail(refused(key, "an unsigned integer"));
  return *v->as_u64();
}

Result<bool> boolean(const vd::json::Value& a, std::string_view key) {
  const auto* v = member(a, key);
  if (v == nullptr || !v->is_bool()) return vd::fail(refused(key, "a boolean"));
  return *v->as_bool();
}

Result<vd::json::Value> value(const vd::json::Value& a, std::string_view key) {
  const auto* v = member(a, key);
  if (v == nullptr) return vd::fail(refused(key, "a value"));
  return *v;
}

}  // namespace desktop::backend::args
