// The default output history: which output the user listened on during a range.

#include <optional>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace vd::adapters::testing {
namespace {

using domain::SituationListening;
using ports::DefaultOutputDevice;

constexpr std::int64_t kBuiltIn = 0x626C746E;    // "bltn"
constexpr std::int64_t kBluetooth = 0x626C7565;  // "blue"
constexpr std::int64_t kUsb = 0x75736220;        // "usb "
constexpr std::int64_t kHeadphones = 0x6864706E; // "hdpn"
constexpr std::int64_t kSpeaker = 0x6973706B;    // "ispk"

DefaultOutputDevice device(std::optional<std::string> uid, std::optional<std::string> name,
                           std::optional<std::int64_t> transport, std::optional<std::int64_t> data_source) {
  return DefaultOutputDevice{std::move(uid), std::move(name), transport, data_source};
}
DefaultOutputDevice built_in(std::int64_t data_source) {
  return device("alsa_output.pci.analog-stereo", "Built-in Audio", kBuiltIn, data_source);
}

class OutputHistoryTest : public StoreTest {
 protected:
  SqliteRecordingStore& store() {
    if (!store_) store_.emplace(open_store());
    return *store_;
  }
  void observe(std::uint64_t at, const DefaultOutputDevice& d) { ASSERT_OK(store().save_default_output(at, d)); }
  // The rows of a store's history, in time order, as "time:uid:name:transport:data_source".
  static std::vector<std::string> rows(SqliteRecordingStore& s) {
    auto all = s.connection().fetch_all(
        "SELECT observed_at_unix_ms, quote(device_uid), quote(device_name), quote(transport_type), "
        "quote(data_source) FROM recording_default_output_history ORDER BY 1");
    EXPECT_TRUE(all.ok());
    std::vector<std::string> out;
    for (const auto& row : all.ok() ? *all : std::vector<sqlite::Row>{}) {
      out.push_back(std::to_string(*row.get_i64(0)) + ":" + *row.get_text(1) + ":" + *row.get_text(2) + ":" +
                    *row.get_text(3) + ":" + *row.get_text(4));
    }
    return out;
  }
  SituationListening listening(std::uint64_t from, std::uint64_t to) {
    auto r = store().default_output_listening(from, to);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : SituationListening::Unknown;
  }
  std::optional<SqliteRecordingStore> store_;
};

TEST(DefaultOutputClassification, ByTransportDataSourceAndName) {
  struct Case {
    const char* what;
    DefaultOutputDevice device;
    SituationListening expected;
  };
  const std::vector<Case> cases{
      {"built-in speakers", built_in(kSpeaker), SituationListening::Speakers},
      {"built-in headphones", built_in(kHeadphones), SituationListening::Headphones},
      {"built-in, other data source", built_in(0x6C696E65), SituationListening::Unknown},
      {"built-in, no data source", device("uid", "n", kBuiltIn, std::nullopt), SituationListening::Unknown},
      {"no uid", device(std::nullopt, "n", kBuiltIn, kSpeaker), SituationListening::Unknown},
      {"empty uid", device("", "n", kBuiltIn, kSpeaker), SituationListening::Unknown},
      {"no transport", device("uid", "n", std::nullopt, kSpeaker), SituationListening::Unknown},
      {"AirPods inside the name", device("bt", "Ana's AirPods Pro", kBluetooth, std::nullopt),
       SituationListening::Headphones},
      {"airpods in lower case", device("bt", "airpods", kBluetooth, std::nullopt), SituationListening::Unknown},
      {"other Bluetooth device", device("bt", "Speaker", kBluetooth, kHeadphones), SituationListening::Unknown},
      {"Bluetooth without a name", device("bt", std::nullopt, kBluetooth, std::nullopt), SituationListening::Unknown},
      {"USB headset", device("usb", "AirPods", kUsb, kHeadphones), SituationListening::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_default_output(c.device), c.expected) << c.what;
}

TEST_F(OutputHistoryTest, TheDeviceInForceAtTheStartCountsUnlessAnotherAppearsInsideTheRange) {
  observe(1000, built_in(kHeadphones));
  observe(5000, built_in(kSpeaker));
  struct Case {
    std::uint64_t from, to;
    SituationListening expected;
  };
  const std::vector<Case> cases{
      {2000, 4000, SituationListening::Headphones},
      {2000, 6000, SituationListening::Unknown},   // changed inside the range
      {5000, 6000, SituationListening::Speakers},  // an observation at the start is the baseline
      {2000, 5000, SituationListening::Headphones},  // a change at the end does not count
      {1000, 5000, SituationListening::Headphones},
      {500, 4000, SituationListening::Unknown},  // nothing observed at or before the start
  };
  for (const auto& c : cases) EXPECT_EQ(listening(c.from, c.to), c.expected) << c.from << ".." << c.to;
}

TEST_F(OutputHistoryTest, ObservingTheSameDeviceAgainIsNoChangeEvenWithUnknownFields) {
  const auto d = device("uid", std::nullopt, kBuiltIn, kHeadphones);
  observe(1000, d);
  observe(3000, d);
  EXPECT_EQ(listening(2000, 4000), SituationListening::Headphones);
  observe(3500, device("uid", "named now", kBuiltIn, kHeadphones));
  EXPECT_EQ(listening(2000, 4000), SituationListening::Unknown);
}

TEST_F(OutputHistoryTest, EmptyHistoryIsUnknownAndOversizedBoundsFail) {
  EXPECT_EQ(listening(0, 10), SituationListening::Unknown);
  auto r = store().default_output_listening(1, 9223372036854775808ULL);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "recording index query failed: value does not fit SQLite INTEGER: 9223372036854775808");
}

TEST_F(OutputHistoryTest, SavingKeepsUnknownFieldsAsNullAndReplacesTheSameInstant) {
  observe(1000, device(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  observe(2000, built_in(kSpeaker));
  observe(2000, device("bt", "AirPods", kBluetooth, std::nullopt));
  EXPECT_EQ(rows(store()), (std::vector<std::string>{"1000:NULL:NULL:NULL:NULL", "2000:'bt':'AirPods':1651275109:NULL"}));
  EXPECT_EQ(listening(2000, 3000), SituationListening::Headphones);

  auto too_late = store().save_default_output(9223372036854775808ULL, built_in(kSpeaker));
  ASSERT_FALSE(too_late.ok());
  EXPECT_EQ(too_late.error().text(),
            "recording index query failed: value does not fit SQLite INTEGER: 9223372036854775808");
  EXPECT_EQ(rows(store()).size(), 2u);
}

TEST_F(OutputHistoryTest, CopyTakesTheObservationInForceAtTheStartAndThoseBeforeTheEnd) {
  observe(1000, built_in(kHeadphones));
  observe(5000, built_in(kSpeaker));
  observe(9000, device("bt", "AirPods", kBluetooth, std::nullopt));
  const std::string h = "1000:'alsa_output.pci.analog-stereo':'Built-in Audio':1651274862:1751412846";
  const std::string s = "5000:'alsa_output.pci.analog-stereo':'Built-in Audio':1651274862:1769173099";
  struct Case {
    std::uint64_t from, to;
    std::vector<std::string> copied;
  };
  const std::vector<Case> cases{
      {2000, 4000, {h}},
      {500, 4000, {h}},  // nothing at or before 500: from 500 on
      {1000, 5000, {h}},  // the end is exclusive
      {2000, 9000, {h, s}},
      {6000, 7000, {s}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto target = SqliteRecordingStore::open(dir_.path() / ("copy-" + std::to_string(n++)));
    ASSERT_TRUE(target.ok());
    ASSERT_OK(store().copy_output_history(c.from, c.to, *target));
    EXPECT_EQ(rows(*target), c.copied) << c.from << ".." << c.to;
  }
  auto target = SqliteRecordingStore::open(dir_.path() / "copy-big");
  ASSERT_TRUE(target.ok());
  EXPECT_FALSE(store().copy_output_history(0, 9223372036854775808ULL, *target).ok());
}

}  // namespace
}  // namespace vd::adapters::testing
