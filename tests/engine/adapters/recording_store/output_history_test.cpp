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
  void observe(std::uint64_t at, const DefaultOutputDevice& d) {
    sqlite::Arguments args;
    args.add(static_cast<std::int64_t>(at));
    if (d.device_uid) args.add(*d.device_uid); else args.add_null();
    if (d.device_name) args.add(*d.device_name); else args.add_null();
    args.add(d.transport_type).add(d.data_source);
    ASSERT_OK(store().connection().execute(
        "INSERT OR REPLACE INTO recording_default_output_history VALUES (?1, ?2, ?3, ?4, ?5)", args));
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

}  // namespace
}  // namespace vd::adapters::testing
