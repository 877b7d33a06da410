#include "build_info/order.hpp"

#include <vector>

namespace vd::build_info {
namespace {

// The parts of `text` between `separator`s, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool parse_u64(std::string_view s, uint64_t& out) {
  if (!all_digits(s)) return false;
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool lower_hex(std::string_view s, size_t len) {
  if (s.size() != len) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool valid_candidate_id(std::string_view id) {
  const auto groups = split(id, '-');
  static constexpr size_t kLengths[] = {8, 4, 4, 4, 12};
  if (groups.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i)
    if (!lower_hex(groups[i], kLengths[i])) return false;
  return true;
}

constexpr uint64_t kMaxJsonExact = 9007199254740991ULL;  // 2^53 - 1
constexpr uint64_t kMaxI32 = 2147483647ULL;

auto invalid() { return fail(std::string(kInvalidRelease)); }

}  // namespace

Result<std::array<uint64_t, 3>, std::string> tuple(std::string_view version) {
  if (version.size() > 64) return invalid();
  auto parts = split(version, '.');
  if (parts.size() != 3) return invalid();
  std::array<uint64_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    if (parts[i].size() > 1 && parts[i][0] == '0') return invalid();
    if (!parse_u64(parts[i], out[i])) return invalid();
  }
  return out;
}

namespace compare_build {
Result<std::array<std::string, 3>, std::string> parts(std::string_view build) {
  if (build.size() > 64) return invalid();
  auto pieces = split(build, '.');
  if (pieces.empty() || pieces.size() > 3) return invalid();
  std::array<std::string, 3> out{"0", "0", "0"};
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!all_digits(pieces[i])) return invalid();
    auto p = pieces[i];
    while (!p.empty() && p.front() == '0') p.remove_prefix(1);
    out[i] = p.empty() ? "0" : std::string(p);
  }
  return out;
}
}  // namespace compare_build

Result<std::strong_ordering, std::string> compare_builds(std::string_view a, std::string_view b) {
  auto pa = compare_build::parts(a);
  if (!pa) return fail(pa.error());
  auto pb = compare_build::parts(b);
  if (!pb) return fail(pb.error());
  for (size_t i = 0; i < 3; ++i) {
    const auto& x = (*pa)[i];
    const auto& y = (*pb)[i];
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (auto c = x.compare(y); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

Result<std::strong_ordering, std::string> compare(const BuildInfo& self, const BuildInfo& other) {
  auto a = tuple(self.version);
  if (!a) return fail(a.error());
  auto b = tuple(other.version);
  if (!b) return fail(b.error());
  auto by_version = *a <=> *b;
  auto by_build = compare_builds(self.build, other.build);
  if (!by_build) return fail(by_build.error());
  return by_version != 0 ? by_version : *by_build;
}

Result<bool, std::string> is_update_for(const BuildInfo& candidate, const BuildInfo& installed,
                                        std::string_view environment) {
  auto order = compare(candidate, installed);
  if (!order) return fail(order.error());
  if (*order == std::strong_ordering::greater) {
    if (candidate.version != installed.version) return true;
    return environment == "stg" && candidate.verification.has_value();
  }
  if (*order == std::strong_ordering::less) return false;
  bool same = candidate.identity == installed.identity && candidate.verification == installed.verification &&
              (!candidate.identity || candidate.revision == installed.revision);
  if (!same) return fail(std::string(kIdentityConflict));
  return false;
}

Result<void, std::string> validate(const BuildInfo& info, std::string_view environment) {
  auto version = tuple(info.version);
  if (!version) return fail(version.error());
  if (auto p = compare_build::parts(info.build); !p) return fail(p.error());
  if (!lower_hex(info.revision, 40)) return invalid();
  if (!info.identity) {
    if (info.verification) return invalid();
    return {};
  }
  const Identity& id = *info.identity;
  if (id.schema_version != 1) return invalid();
  if (!valid_candidate_id(id.candidate_id)) return invalid();
  if (!lower_hex(id.inputs_sha256, 64)) return invalid();
  uint64_t build = 0;
  if (info.build.empty() || info.build[0] == '0' || !parse_u64(info.build, build) || build < 1 || build > kMaxI32)
    return invalid();
  for (uint64_t part : *version)
    if (part > kMaxJsonExact) return invalid();
  if (id.kind == "standard") {
    if (info.verification) return invalid();
    return {};
  }
  if (id.kind == "verification") {
    if (environment != "stg" || !info.verification) return invalid();
    const Verification& v = *info.verification;
    if (v.build < 1 || v.build > kMaxI32) return invalid();
    if (v.issue && (*v.issue < 1 || *v.issue > kMaxJsonExact)) return invalid();
    return {};
  }
  return invalid();
}

}  // namespace vd::build_info
