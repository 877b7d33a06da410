// The libpulse layer against a private PulseAudio daemon.
#include "platform/audio/pulse.hpp"

#include <gtest/gtest.h>

#include "platform/audio/process_tap.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/pulse_server.hpp"
#include "support/eventually.hpp"

namespace vd::platform::audio {
namespace {

using namespace std::chrono_literals;
using test::PulseServer;
using test::ScopedPulseEnv;

using vd::test::eventually;

TEST(PulseMapping, TransportAndDataSourceCodes) {
  struct Case {
    const char* bus;
    const char* device_class;
    int port_type;
    const char* port_name;
    std::optional<std::int64_t> transport;
    std::optional<std::int64_t> data_source;
  };
  const Case cases[] = {
      {"pci", "sound", 2, "analog-output-speaker", kTransportBuiltIn, kDataSourceSpeaker},
      {"pci", "sound", 3, "analog-output-headphones", kTransportBuiltIn, kDataSourceHeadphones},
      {"pci", "sound", 10, "hdmi-output-0", kTransportHdmi, std::nullopt},
      {"bluetooth", "sound", 6, "headset-output", kTransportBluetooth, kDataSourceHeadphones},
      {"usb", "sound", 0, "analog-output", kTransportUsb, std::nullopt},
      {"", "abstract", 0, "", kTransportVirtual, std::nullopt},
      {"", "sound", 0, "analog-output-headphones", std::nullopt, kDataSourceHeadphones},
      {"", "", 4, "analog-output-lineout", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + "/" + c.device_class + "/" + c.port_name);
    EXPECT_EQ(transport_type_of(c.bus, c.device_class, c.port_type), c.transport);
    EXPECT_EQ(data_source_of(c.port_type, c.port_name), c.data_source);
  }
  EXPECT_EQ(kTransportBuiltIn, 0x626c746e);
}

TEST(PulseConnection, UnreachableServerFailsQuickly) {
  test::TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
  auto c = Connection::open("test");
  ::unsetenv("PULSE_SERVER");
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(c.error().text.empty());
}

class PulseLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PulseServer::start({{"vd_sink rate=48000 channels=2"}});
    ASSERT_TRUE(server_);
    env_ = std::make_unique<ScopedPulseEnv>(*server_);
    auto c = Connection::open("test");
    ASSERT_TRUE(c.ok()) << c.error().text;
    connection_ = std::move(c).value();
  }
  void TearDown() override {
    connection_.reset();
    env_.reset();
  }
  std::unique_ptr<PulseServer> server_;
  std::unique_ptr<ScopedPulseEnv> env_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(PulseLayer, DefaultsSourcesAndOutputDevice) {
  auto d = connection_->defaults();
  ASSERT_TRUE(d.ok()) << d.error().text;
  EXPECT_EQ(d.value().default_source, "vd_sink.monitor");
  EXPECT_EQ(d.value().default_sink, "vd_sink");
  EXPECT_EQ(d.value().source_count, 1u);

  auto s = connection_->source("vd_sink.monitor");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.value());
  EXPECT_EQ(s.value()->spec, (SampleSpec{"I16", 2, 48000}));
  EXPECT_TRUE(s.value()->monitor);
  EXPECT_FALSE(s.value()->description.empty());
  auto none = connection_->source("no_such_source");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());

  auto out = connection_->default_output_device();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().device_uid, "vd_sink");
  EXPECT_TRUE(out.value().device_name);
  EXPECT_EQ(out.value().transport_type, kTransportVirtual);
  EXPECT_EQ(out.value().data_source, std::nullopt);
}

// Once watched, the answers come from the server's change events: they follow a new sink, a
// new default source and sink, and a lost server is still reported as a failure.
TEST_F(PulseLayer, WatchedAnswersFollowTheServer) {
  ASSERT_TRUE(connection_->watch().ok());
  ASSERT_TRUE(server_->add_null_sink("vd_other"));
  ASSERT_TRUE(server_->set_default_source("vd_other.monitor"));
  ASSERT_TRUE(server_->pactl({"set-default-sink", "vd_other"}).has_value());
  ASSERT_TRUE(eventually([&] {
    auto d = connection_->defaults();
    auto out = connection_->default_output_device();
    return d.ok() && out.ok() && d.value().default_source == "vd_other.monitor" &&
           d.value().default_sink == "vd_other" && d.value().source_count == 2u &&
           out.value().device_uid == std::optional<std::string>("vd_other");
  }));
  server_->kill();
  ASSERT_TRUE(eventually([&] { return !connection_->alive(); }));
  EXPECT_FALSE(connection_->defaults().ok());
  EXPECT_FALSE(connection_->default_output_device().ok());
}

// The tap's reader sleeps until audio is written; once the tap can write no more (its server
// is gone), only `interrupt` ends a long wait, as a stopping session needs.
TEST_F(PulseLayer, TapReaderWaitsForAudioAndIsInterrupted) {
  auto created = ProcessTap::create({});
  ASSERT_TRUE(created.ok()) << created.error();
  ProcessTap& tap = *created.value();
  EXPECT_TRUE(tap.wait_readable(10s));
  server_->kill();
  std::vector<std::uint8_t> bytes(1 << 16);
  std::uint64_t dropped = 0;
  // Drained until nothing more comes.
  ASSERT_TRUE(eventually([&] {
    while (tap.read(bytes, dropped) > 0) {
    }
    return !tap.wait_readable(300ms);
  }));
  std::atomic<bool> returned{false};
  const auto began = std::chrono::steady_clock::now();
  std::thread reader([&] {
    (void)tap.wait_readable(60s);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  tap.interrupt();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  // Later waits end at once too.
  EXPECT_FALSE(tap.wait_readable(60s));
}

// The stream delivers the requested format in small pieces, and a dying server reaches both
// the stream's error callback (once) and later queries.
TEST_F(PulseLayer, RecordStreamDeliversSmallFragmentsAndReportsServerDeath) {
  std::mutex m;
  std::size_t samples = 0;
  std::size_t largest = 0;
  std::vector<std::string> errors;
  RecordCallbacks cb;
  cb.data = [&](std::span<const std::int16_t> s) {
    std::lock_guard lock(m);
    samples += s.size();
    largest = std::max(largest, s.size());
  };
  cb.error = [&](const std::string& e) {
    std::lock_guard lock(m);
    errors.push_back(e);
  };
  auto stream = connection_->record("vd_sink.monitor", RecordSpec{24000, 1, std::chrono::milliseconds(20)}, cb);
  ASSERT_TRUE(stream.ok()) << stream.error().error.text;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return samples >= 24000;
  }));
  {
    std::lock_guard lock(m);
    // Far below the server's default of about two seconds per fragment.
    EXPECT_LE(largest, 24000u / 2) << "fragments of " << largest << " samples";
    EXPECT_TRUE(errors.empty());
  }
  server_->kill();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return !errors.empty();
  }));
  EXPECT_FALSE(connection_->alive());
  EXPECT_FALSE(connection_->defaults().ok());
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(m);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(PulseLayer, RecordOnMissingSourceFailsToStart) {
  auto stream = connection_->record("no_such_source", RecordSpec{}, RecordCallbacks{});
  ASSERT_FALSE(stream.ok());
  EXPECT_FALSE(stream.error().build_error);
  EXPECT_FALSE(stream.error().error.text.empty());
}

}  // namespace
}  // namespace vd::platform::audio
