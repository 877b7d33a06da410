// The default output device history: which output the user listened on during a range.

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_store/store_internal.hpp"
#include "adapters/recording_store/values.hpp"

namespace vd::adapters {

using namespace recording_values;  // NOLINT
using domain::SituationListening;

namespace {

constexpr std::int64_t four_cc(const char (&code)[5]) {
  return (static_cast<std::int64_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::int64_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::int64_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::int64_t>(static_cast<unsigned char>(code[3]));
}

constexpr std::int64_t kBuiltIn = four_cc("bltn");
constexpr std::int64_t kBluetooth = four_cc("blue");
constexpr std::int64_t kHeadphones = four_cc("hdpn");
constexpr std::int64_t kInternalSpeaker = four_cc("ispk");

}  // namespace

SituationListening classify_default_output(const ports::DefaultOutputDevice& device) {
  if (!device.device_uid || device.device_uid->empty()) return SituationListening::Unknown;
  if (!device.transport_type) return SituationListening::Unknown;
  if (*device.transport_type == kBuiltIn && device.data_source) {
    if (*device.data_source == kInternalSpeaker) return SituationListening::Speakers;
    if (*device.data_source == kHeadphones) return SituationListening::Headphones;
  }
  if (*device.transport_type == kBluetooth && device.device_name &&
      device.device_name->find("AirPods") != std::string::npos) {
    return SituationListening::Headphones;
  }
  return SituationListening::Unknown;
}

Result<SituationListening, RecordingStoreError> SqliteRecordingStore::default_output_listening(
    std::uint64_t start_unix_ms, std::uint64_t end_unix_ms) {
  VD_TRY_ASSIGN(start, to_sql_u64(start_unix_ms));
  VD_TRY_ASSIGN(end, to_sql_u64(end_unix_ms));
  // The observation in force at the start, unless a different device was observed strictly
  // inside the range ("IS NOT" compares NULL fields as equal).
  VD_TRY_ASSIGN(row, q(connection_.fetch_optional(
                     "SELECT device_uid, device_name, transport_type, data_source FROM (SELECT * FROM "
                     "recording_default_output_history WHERE observed_at_unix_ms <= ?1 ORDER BY observed_at_unix_ms "
                     "DESC LIMIT 1) AS baseline WHERE NOT EXISTS ( SELECT 1 FROM recording_default_output_history AS "
                     "later WHERE later.observed_at_unix_ms > ?1 AND later.observed_at_unix_ms < ?2 AND "
                     "(later.device_uid, later.device_name, later.transport_type, later.data_source) IS NOT "
                     "(baseline.device_uid, baseline.device_name, baseline.transport_type, baseline.data_source))",
                     sqlite::Arguments{}.add(start).add(end))));
  if (!row) return SituationListening::Unknown;
  ports::DefaultOutputDevice device;
  VD_TRY_ASSIGN(uid, q(row->get_optional_text(0)));
  VD_TRY_ASSIGN(name, q(row->get_optional_text(1)));
  VD_TRY_ASSIGN(transport, q(row->get_optional_i64(2)));
  VD_TRY_ASSIGN(data_source, q(row->get_optional_i64(3)));
  device.device_uid = std::move(uid);
  device.device_name = std::move(name);
  device.transport_type = transport;
  device.data_source = data_source;
  return classify_default_output(device);
}

Result<void, RecordingStoreError> SqliteRecordingStore::copy_output_history(std::uint64_t start_unix_ms,
                                                                            std::uint64_t end_unix_ms,
                                                                            SqliteRecordingStore& target) {
  VD_TRY_ASSIGN(start, to_sql_u64(start_unix_ms));
  VD_TRY_ASSIGN(end, to_sql_u64(end_unix_ms));
  // The observation in force at the start, then every later one before the end.
  VD_TRY_ASSIGN(rows, q(connection_.fetch_all(
                      "SELECT observed_at_unix_ms, device_uid, device_name, transport_type, data_source FROM "
                      "recording_default_output_history WHERE observed_at_unix_ms >= COALESCE( (SELECT "
                      "MAX(observed_at_unix_ms) FROM recording_default_output_history WHERE observed_at_unix_ms <= "
                      "?1), ?1) AND observed_at_unix_ms < ?2",
                      sqlite::Arguments{}.add(start).add(end))));
  for (const auto& row : rows) {
    VD_TRY_ASSIGN(observed_sql, q(row.get_i64(0)));
    VD_TRY_ASSIGN(observed, from_sql_u64(observed_sql));
    ports::DefaultOutputDevice device;
    VD_TRY_ASSIGN(uid, q(row.get_optional_text(1)));
    VD_TRY_ASSIGN(name, q(row.get_optional_text(2)));
    VD_TRY_ASSIGN(transport, q(row.get_optional_i64(3)));
    VD_TRY_ASSIGN(data_source, q(row.get_optional_i64(4)));
    device.device_uid = std::move(uid);
    device.device_name = std::move(name);
    device.transport_type = transport;
    device.data_source = data_source;
    VD_TRY(target.save_default_output(observed, device));
  }
  return {};
}

}  // namespace vd::adapters
