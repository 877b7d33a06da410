// Readiness of a new transcription over the engine's providers, the preset's location and
// sources, the state of the local models and the account's answer. The engine is a stub that
// answers the local-models query as told and records whether it was asked.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "backend/readiness/readiness.hpp"
#include "support/fake_processing_access.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace domain = vd::domain;
using desktop::test::FakeAccess;
using vd::json::Value;

constexpr const char* kStub = R"(#!/bin/sh
printf '%s\n' "$@" >> "$STUB_ARGS_FILE"
printf '%s' "$STUB_STDOUT"
)";

struct Case {
  const char* name;
  const char* providers;  // the resolved settings' provider keys
  domain::ProcessingLocation location;
  bool diarize;
  const char* summary_state;  // the local models' summary component
  const char* account;
  const char* expected;
  bool asks_models;
  const char* speech_state = "ready";  // the local models' speech component
};

TEST(Readiness, DecidesBetweenDeviceAndAccount) {
  using L = domain::ProcessingLocation;
  const char* cloud = R"("transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud")";
  const char* device = R"("transcription_provider":"apple","summary_provider":"apple","diarization_provider":"community")";
  const Case cases[] = {
      {"local, models ready", cloud, L::Local, false, "ready", "login_required", "ready", true},
      {"local, summary missing", cloud, L::Local, false, "unavailable", "ready", "local_preparation_required", true},
      {"cloud, plain source", device, L::Cloud, false, "ready", "login_required", "login_required", false},
      {"cloud, diarized source checks identification", device, L::Cloud, true, "unavailable", "ready", "ready", true},
      {"default on device", device, L::Default, true, "ready", "unavailable", "ready", true},
      {"default in the cloud", cloud, L::Default, false, "ready", "unavailable", "unavailable", false},
      {"device problem wins over the account", device, L::Default, false, "unavailable", "login_required",
       "local_preparation_required", true},
      // This computer: English speech through the device, no on-device language model.
      {"local English without an on-device summary", cloud, L::Local, true, "unsupported", "login_required", "ready",
       true},
      {"default on device without an on-device summary", device, L::Default, false, "unsupported", "unavailable",
       "ready", true},
      {"local Japanese speech is not available here", cloud, L::Local, false, "unsupported", "ready",
       "local_unavailable", true, "unsupported"},
      {"not available wins over preparation", device, L::Default, false, "unavailable", "ready", "local_unavailable",
       true, "unsupported"},
  };
  for (const Case& c : cases) {
    vd::test::TempDir dir;
    const fs::path stub = dir.path() / "engine";
    std::ofstream(stub) << kStub;
    ::chmod(stub.c_str(), 0755);
    const fs::path args_file = dir.path() / "args";
    const std::string models = std::string(R"({"speech":{"state":")") + c.speech_state +
                               R"("},"summary":{"state":")" + c.summary_state +
                               R"("},"diarization":{"state":"ready"},"identification":{"state":"ready"}})";
    desktop::backend::Context ctx(dir.path() / "state", {},
                                  {"PATH=/usr/bin:/bin", "STUB_ARGS_FILE=" + args_file.string(), "STUB_STDOUT=" + models});
    desktop::backend::Connection connection;
    connection.cli_path = stub.string();
    connection.working_directory = dir.path().string();

    auto settings_value = vd::json::parse(std::string("{") + c.providers + R"(,"transcription_language":"ja"})");
    ASSERT_TRUE(settings_value.ok());
    domain::PresetSettings preset;
    preset.processing_location = c.location;
    preset.microphone = c.diarize ? domain::PresetSource::diarize(domain::SpeakerCandidates::all())
                                  : domain::PresetSource::plain();
    domain::LanguageOverrides overrides;
    overrides.generation_language = domain::Language::En;

    auto access = std::make_shared<FakeAccess>(c.account);
    ctx.account = access;
    auto state = desktop::backend::readiness_from_config(ctx, connection, *settings_value, preset, overrides);
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error().display();
    EXPECT_EQ(*state, c.expected) << c.name;

    std::ifstream in(args_file);
    const std::string asked{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(!asked.empty(), c.asks_models) << c.name << ": " << asked;
    if (c.asks_models) {
      EXPECT_NE(asked.find("--language=ja"), std::string::npos) << c.name << ": " << asked;
      EXPECT_NE(asked.find("--generation-language=en"), std::string::npos) << c.name << ": " << asked;
    }
  }
}

}  // namespace
