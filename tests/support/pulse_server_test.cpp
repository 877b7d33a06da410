// The private sound server fixture itself, of either kind: it starts, plays, suspends, survives a
// kill.
#include "support/pulse_server.hpp"

#include <gtest/gtest.h>

namespace vd::test {
namespace {

class SoundServerFixture : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(SoundServerFixture, StartsPlaysAndRestarts) {
  auto server = PulseServer::start({{"vd_sink", "vd_other rate=48000 channels=2"}, GetParam()});
  ASSERT_TRUE(server);
  auto info = server->pactl({"info"});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Default Source: vd_sink.monitor"), std::string::npos) << *info;

  const auto wav = server->dir() / "hello.wav";
  ASSERT_TRUE(PulseServer::speech_wav("hello there", wav, 24000));
  auto speech = read_wav_file(wav);
  ASSERT_TRUE(speech);
  EXPECT_EQ(speech->rate, 24000);
  EXPECT_EQ(speech->channels, 1);
  EXPECT_GT(speech->samples.size(), 12000u);
  EXPECT_TRUE(server->play(wav, "vd_other"));

  EXPECT_TRUE(server->suspend_source("vd_sink.monitor", true));
  EXPECT_TRUE(server->suspend_source("vd_sink.monitor", false));
  EXPECT_TRUE(server->add_null_sink("vd_third"));
  EXPECT_TRUE(server->set_default_source("vd_third.monitor"));

  server->kill();
  EXPECT_FALSE(server->running());
  EXPECT_FALSE(server->pactl({"info"}));
  std::string error;
  ASSERT_TRUE(server->restart(&error)) << error;
  info = server->pactl({"info"});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Default Source: vd_third.monitor"), std::string::npos) << *info;
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerFixture, kSoundServers, SoundServerTestName());

}  // namespace
}  // namespace vd::test
