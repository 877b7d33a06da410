// The speaker screens against the real engine in a temporary managed profile, through the
// headless probe (and the bodies directly where an answer is too large to pass as text): a voice
// registered from espeak-ng speech, its sample played back byte for byte up to the size limit,
// an unknown voice of a saved conversation previewed, drawn and registered, and a glossary
// bound to a calendar event.

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "backend/setup/startup.hpp"
#include "backend/core/table.hpp"
#include "desktop/probe_fixture.hpp"
#include "support/test_runtime.hpp"
#include "support/speaker_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

constexpr const char* kWorker = vd::test::kClipLengthEmbedder;

constexpr const char* kRunId = vd::test::kTwoVoicesRunId;
constexpr const char* kEventKey = R"(["acct","cal","series-1",null])";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string byte_array_text(const std::string& bytes) {
  std::string out = "[";
  for (unsigned char b : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(b);
  return out + "]";
}

class SpeakersProbe : public vd::desktop_test::Probe {
 protected:
  void SetUp() override {
    // The bundled runtime the managed engine embeds voices with, its worker a small fake.
    put(home() / "fake_embedder.py", kWorker);
    vd::test::RuntimeSpec runtime;
    runtime.workers["speaker_embedder.py"] = home() / "fake_embedder.py";
    vd::test::build_runtime_release(resources(), runtime);
    ok("connection");  // start-up makes the managed profile
  }

  // Runs a tool that must succeed; its standard output.
  std::string tool(std::vector<std::string> argv) {
    vd::Subprocess p{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin", "HOME=" + home().string()},
                     .time_limit = std::chrono::seconds(60)};
    auto r = p.run();
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->stderr_data : r.error().text);
    return r.ok() ? r->stdout_data : std::string();
  }

  // espeak-ng speech as 16 kHz mono 16-bit WAV, padded or cut to `seconds`.
  fs::path speech(const std::string& name, const std::string& text, int seconds) {
    const fs::path raw = home() / (name + ".raw.wav");
    const fs::path wav = home() / (name + ".wav");
    tool({"/usr/bin/espeak-ng", "-w", raw.string(), text});
    tool({"/usr/bin/sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string(), "pad", "0", std::to_string(seconds),
          "trim", "0", std::to_string(seconds)});
    return wav;
  }

  std::string sample_request(const fs::path& wav, const std::string& id, const std::string& name, bool replace) {
    return R"({"request":{"id":")" + id + R"(","display_name":")" + name + R"(","path":")" + wav.string() +
           R"(","start_second":0,"duration_ms":3000,"replace":)" + (replace ? "true" : "false") + "}}";
  }

  // A saved conversation of ten seconds of microphone speech: one unknown voice for eight
  // seconds, then another for two.
  void put_run() {
    const fs::path speech_wav =
        speech("conversation", "Good morning everyone. Let us look at the plan for the week and then decide.", 10);
    std::ifstream in(speech_wav, std::ios::binary);
    vd::test::write_two_voices_run(profile(), std::string(std::istreambuf_iterator<char>(in), {}));
  }

  static std::string origin(std::uint64_t start_ms, std::uint64_t duration_ms) {
    return R"({"origin":{"run_id":")" + std::string(kRunId) + R"(","source":"microphone","sample_start_in_run_ms":)" +
           std::to_string(start_ms) + R"(,"sample_duration_ms":)" + std::to_string(duration_ms) + "}}";
  }
};

TEST_F(SpeakersProbe, RegisterRenameOwnVoicePlayAndRemove) {
  EXPECT_EQ(ok("list_speakers").to_compact(), "[]");
  const fs::path alice = speech("alice", "Hello, this is Alice speaking. I am recording a sample of my voice.", 5);
  ok("save_speaker", sample_request(alice, "alice", "Alice", false));
  // Replacing keeps the name; a new registration needs one.
  ok("save_speaker", sample_request(speech("alice2", "Alice again, with a second sample.", 4), "alice", "", true));
  EXPECT_EQ(failure("save_speaker", sample_request(alice, "bob", " ", false)), "Speaker ID and display name are required.");

  ok("rename_speaker", R"({"id":"alice","name":"  Alice Liddell "})");
  const Value list = ok("list_speakers");
  ASSERT_EQ(list.as_array() ? list.as_array()->size() : 0u, 1u) << list.to_compact();
  const Value& entry = (*list.as_array())[0];
  EXPECT_EQ(entry.find("id")->to_compact(), R"("alice")");
  EXPECT_EQ(entry.find("display_name")->to_compact(), R"("Alice Liddell")");

  EXPECT_EQ(ok("own_speaker").to_compact(), R"({"editable":true,"id":null})");
  EXPECT_EQ(failure("save_own_speaker", R"({"id":"bob"})"), "Choose a registered speaker.");
  ok("save_own_speaker", R"({"id":"alice"})");
  EXPECT_EQ(ok("own_speaker").to_compact(), R"({"editable":true,"id":"alice"})");

  // The sample's bytes exactly as the engine stored them: three seconds of 16-bit mono.
  const std::string sample = read(*entry.find("sample_path")->as_string());
  EXPECT_EQ(sample.size(), 44u + 96000u);
  const auto played = probe("speaker_audio", R"({"id":"alice"})");
  EXPECT_EQ(played.stdout_data, byte_array_text(sample) + "\n");

  ok("remove_speaker", R"({"id":"alice"})");
  EXPECT_EQ(ok("list_speakers").to_compact(), "[]");
  EXPECT_EQ(failure("speaker_audio", R"({"id":"alice"})"), "Speaker is no longer registered.");
  EXPECT_EQ(failure("rename_speaker", R"({"id":"alice","name":"A"})").rfind("CLI failed: ", 0), 0u);
  // The own voice stays as it was stored.
  EXPECT_EQ(ok("own_speaker").to_compact(), R"({"editable":true,"id":"alice"})");
  ok("save_own_speaker", R"({"id":null})");
  EXPECT_EQ(ok("own_speaker").to_compact(), R"({"editable":true,"id":null})");
}

TEST_F(SpeakersProbe, SampleUpToTheSizeLimitIsSentWhole) {
  ok("save_speaker", sample_request(speech("carol", "Carol is speaking now, clearly and slowly.", 4), "carol", "Carol", false));
  const Value list = ok("list_speakers");
  ASSERT_EQ(list.as_array() ? list.as_array()->size() : 0u, 1u);
  const fs::path sample = *(*list.as_array())[0].find("sample_path")->as_string();

  // The bodies directly, as the shell runs them: the answer of 32 MiB is no text to pass around.
  desktop::backend::Context ctx(state(), {desktop::backend::kBundleIdentifier, resources()},
                                {"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "XDG_CONFIG_HOME=" + (home() / "config").string(), "PATH=/usr/bin:/bin",
                                 "VIDUZA_DAZO_RESOURCE_ROOT=" + resources().string(),
                                 "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + state().string()});
  ASSERT_TRUE(desktop::backend::load_or_setup(ctx).ok());
  const auto* command = desktop::backend::find_command("speaker_audio");
  ASSERT_NE(command, nullptr);
  const Value args = *vd::json::parse(R"({"id":"carol"})");

  constexpr std::uintmax_t kLimit = 32u * 1024u * 1024u;
  fs::resize_file(sample, kLimit);
  {
    std::fstream f(sample, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kLimit - 3));
    f.write("end", 3);
  }
  auto whole = desktop::backend::dispatch(ctx, *command, args);
  ASSERT_TRUE(whole.ok()) << whole.error().display();
  ASSERT_NE(whole->byte_data(), nullptr);
  const std::string bytes = read(sample);
  ASSERT_EQ(whole->byte_data()->size(), kLimit);
  EXPECT_EQ(std::memcmp(bytes.data(), whole->byte_data()->data(), kLimit), 0);

  fs::resize_file(sample, kLimit + 1);
  auto over = desktop::backend::dispatch(ctx, *command, args);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().display(), "Sample exceeds playback size limit.");
}

TEST_F(SpeakersProbe, UnknownVoicePreviewWaveformAndRegistration) {
  put_run();
  const Value candidates = ok("speaker_candidates", R"({"id":")" + std::string(kRunId) + R"(","nearMs":0})");
  EXPECT_NE(candidates.to_compact().find(R"("UNKNOWN_1")"), std::string::npos) << candidates.to_compact();

  // The preview has the requested length.
  const Value preview = ok("preview_voice_candidate", origin(1000, 2500));
  ASSERT_TRUE(preview.is_array());
  std::string wav;
  for (const Value& b : *preview.as_array()) wav.push_back(static_cast<char>(*b.as_u64()));
  put(home() / "preview.wav", wav);
  EXPECT_EQ(tool({"/usr/bin/soxi", "-D", (home() / "preview.wav").string()}), "2.500000\n");

  // The waveform covers the whole stretch of the first voice around the request.
  const Value waveform = ok("voice_candidate_waveform", origin(1000, 2500));
  EXPECT_EQ(waveform.find("start_in_run_ms")->to_compact(), "0") << waveform.to_compact();
  EXPECT_EQ(waveform.find("end_in_run_ms")->to_compact(), "8000");
  ASSERT_TRUE(waveform.find("peaks")->is_array());
  EXPECT_EQ(waveform.find("peaks")->as_array()->size(), 240u);

  // A span that reaches into the other voice is no candidate.
  EXPECT_EQ(failure("preview_voice_candidate", origin(7000, 2500)), "The selected sample is no longer available.");
  EXPECT_EQ(failure("voice_candidate_waveform",
                    R"({"anchor":{"capture_index":9,"default_start_in_run_ms":0},)" + origin(1000, 2500).substr(1)),
            "The selected sample is no longer available.");

  const std::string request = R"({"request":{"display_name":"Guest \"G\"",)" + origin(1000, 6000).substr(1) + "}";
  const Value registered = ok("register_voice_candidate", request);
  ASSERT_NE(registered.find("speaker_id"), nullptr) << registered.to_compact();
  const Value registrations = ok("voice_registrations", R"({"id":")" + std::string(kRunId) + R"("})");
  ASSERT_TRUE(registrations.is_array());
  ASSERT_EQ(registrations.as_array()->size(), 1u) << registrations.to_compact();
  EXPECT_EQ(*(*registrations.as_array())[0].find("speaker_id"), *registered.find("speaker_id"));
  EXPECT_EQ((*registrations.as_array())[0].find("display_name")->to_compact(), R"("Guest \"G\"")");
  EXPECT_NE(ok("list_speakers").to_compact().find(R"("display_name":"Guest \"G\"")"), std::string::npos);
}

TEST_F(SpeakersProbe, GlossaryTermAddedOnceAndBoundToAnEvent) {
  EXPECT_EQ(ok("list_glossaries").to_compact(), "[]");
  const Value created = ok("save_glossary", R"({"name":"Team","terms":["Zeta"]})");
  const std::string id = *created.find("id")->as_string();

  const std::string event_key = Value(std::string(kEventKey)).to_compact();
  const std::string addition = R"({"requestId":"add-1","id":")" + id + R"(","name":"Team","term":"Eta","eventKey":)" +
                               event_key + R"(,"eventTitle":"Weekly"})";
  const Value added = ok("add_glossary_term", addition);
  EXPECT_EQ(added.find("terms")->to_compact(), R"(["Zeta","Eta"])") << added.to_compact();
  // The same request again is recognised: the term is not added twice.
  EXPECT_EQ(ok("add_glossary_term", addition), added);
  EXPECT_EQ(ok("glossary_addition_result", R"({"requestId":"add-1"})"), added);
  EXPECT_EQ(ok("list_glossaries").to_compact(), "[" + added.to_compact() + "]");

  const std::string event = R"({"eventKey":)" + event_key + R"(,"title":"Weekly")";
  EXPECT_EQ(ok("event_glossaries", event + "}").to_compact(), "[" + added.to_compact() + "]");
  ok("event_glossaries", event + R"(,"ids":[]})");
  EXPECT_EQ(ok("event_glossaries", event + "}").to_compact(), "[]");
  ok("event_glossaries", event + R"(,"ids":[")" + id + R"("]})");
  EXPECT_EQ(ok("event_glossaries", event + "}").to_compact(), "[" + added.to_compact() + "]");

  const Value renamed = ok("save_glossary", R"({"name":"Team B","terms":[],"id":")" + id + R"("})");
  EXPECT_EQ(renamed.find("terms")->to_compact(), "[]") << renamed.to_compact();

  // Values that look like options stay values: an event titled "--help" is an event, a glossary
  // id "--help" one the engine does not know, never a request for the engine's help.
  const std::string odd_event =
      R"({"eventKey":)" + Value(std::string(R"(["acct","cal","--version",null])")).to_compact() + R"(,"title":"--help")";
  ok("event_glossaries", odd_event + R"(,"ids":[")" + id + R"("]})");
  EXPECT_EQ(ok("event_glossaries", odd_event + "}").to_compact(), "[" + renamed.to_compact() + "]");
  const std::string unknown = failure("save_glossary", R"({"name":"--version","terms":[],"id":"--help"})");
  EXPECT_EQ(unknown.rfind("CLI failed: ", 0), 0u) << unknown;
  EXPECT_EQ(unknown.find("Usage"), std::string::npos) << unknown;
}

}  // namespace
