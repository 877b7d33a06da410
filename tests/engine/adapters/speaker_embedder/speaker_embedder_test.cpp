// The speaker embedder against real worker processes: the failure table of one run, batch
// pairing, pipes that cannot deadlock, the worker's environment and process group, a runtime
// that is checked before anything in it runs, and the test worker telling two voices apart.

#include "adapters/speaker_embedder/speaker_embedder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "support/files.hpp"
#include "support/runtime_exits.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ports::SpeakerEmbedderError;
using Kind = SpeakerEmbedderError::Kind;

constexpr const char* kPython = "/usr/bin/python3.11";
const fs::path kWorkers = fs::path(VD_SOURCE_DIR) / "workers/speaker";

using SinkScope = test::RuntimeExitScope;

platform::Environment base_env() {
  platform::Environment env;
  env.set("PATH", "/usr/bin:/bin");
  env.set("HOME", "/nonexistent-home");
  return env;
}

void put(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(vd::test::write_file(p, text, mode).ok());
}

std::string slurp(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string();
}

// 16 kHz mono 16-bit WAV holding `samples` (a quiet tone by default).
ports::RecordedAudio wav_of(std::size_t samples) {
  std::vector<std::int16_t> tone(samples);
  for (std::size_t i = 0; i < samples; ++i) tone[i] = static_cast<std::int16_t>((i * 37) % 4000);
  return {test::make_wav(tone, 16000), "audio/wav"};
}

// An embedder whose worker is the shell script `body` (run by /bin/sh).
PythonSpeakerEmbedder shell_worker(const fs::path& dir, const std::string& body) {
  put(dir / "worker.sh", body);
  auto e = PythonSpeakerEmbedder::with_worker(base_env(), "/bin/sh", (dir / "worker.sh").string());
  e.set_time_limit(20s);
  return e;
}

constexpr const char* kOneAnswer = R"({"speaker_name":"alice","model":"m","vector":[0.5,1]})";

TEST(SpeakerEmbedderRun, FailureTable) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t clip_samples;
    Kind kind;
    std::string text;  // the whole display text, or its start when `prefix`
    bool prefix;
    int runtime_exits;
  };
  const std::string traceback = "Traceback (most recent call last):\\n  File w.py\\nValueError: bad clip";
  const Case cases[] = {
      {"non-zero exit with stderr", "cat >/dev/null; printf '" + traceback + "\\n' >&2; exit 1", 100,
       Kind::ExitStatus,
       "speaker embedder failed with exit status: 1: Traceback (most recent call last):\n  File w.py\n"
       "ValueError: bad clip\n",
       false, 1},
      {"killed by a signal", "cat >/dev/null; kill -9 $$", 100, Kind::ExitStatus,
       "speaker embedder failed with signal: 9 (SIGKILL): ", false, 1},
      {"stderr that is not UTF-8", "cat >/dev/null; printf 'bad \\377 byte' >&2; exit 3", 100, Kind::ExitStatus,
       "speaker embedder failed with exit status: 3: bad \xEF\xBF\xBD byte", false, 1},
      {"bad JSON", "cat >/dev/null; echo 'Loading model...'; echo '{}'", 100, Kind::ParseOutput,
       "failed to parse speaker embedder output: ", true, 0},
      {"no output at all", "cat >/dev/null", 100, Kind::ParseOutput, "failed to parse speaker embedder output: ",
       true, 0},
      {"answer without a model", R"(cat >/dev/null; echo '{"speaker_name":"alice","vector":[1]}')", 100,
       Kind::ParseOutput, "failed to parse speaker embedder output: missing field `model`", true, 0},
      {"empty vector", R"(cat >/dev/null; echo '{"speaker_name":"alice","model":"m","vector":[]}')", 100,
       Kind::InvalidOutput, "invalid speaker embedder output: embedding vector is empty", false, 0},
      {"input never read", std::string("echo '") + kOneAnswer + "'", 2'000'000, Kind::WriteInput,
       "failed to write speaker embedder input: Broken pipe", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    SinkScope sink;
    auto embedder = shell_worker(dir.path(), c.script);
    auto r = embedder.embed_speaker("alice", wav_of(c.clip_samples));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.prefix) {
      EXPECT_EQ(r.error().text().rfind(c.text, 0), 0u) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(sink.sink.runtime_exits(), c.runtime_exits);
  }
}

TEST(SpeakerEmbedderRun, HangingWorkerIsKilledAtItsLimit) {
  test::TempDir dir;
  SinkScope sink;
  put(dir.path() / "pid", "");
  auto embedder = shell_worker(dir.path(), "echo $$ > '" + (dir.path() / "pid").string() + "'; exec sleep 600");
  embedder.set_time_limit(300ms);
  auto r = embedder.embed_speaker("alice", wav_of(100));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "failed to read speaker embedder output: worker did not finish within 300 milliseconds");
  EXPECT_EQ(sink.sink.runtime_exits(), 0);
  const std::string pid = slurp(dir.path() / "pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the worker outlived its limit";
}

TEST(SpeakerEmbedderRun, StartFailuresAreSpawnErrors) {
  auto missing = PythonSpeakerEmbedder::with_worker(base_env(), "/nonexistent/python3", "/nonexistent/w.py");
  auto r = missing.embed_speaker("alice", wav_of(10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "failed to spawn speaker embedder: No such file or directory");

  // A bare interpreter name found nowhere on an absolute PATH entry cannot start either.
  platform::Environment env = base_env();
  env.set("PATH", ".:relative");
  auto r2 = PythonSpeakerEmbedder::with_worker(env, "python3", "/nonexistent/w.py").embed_speaker("a", wav_of(10));
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().kind, Kind::Spawn);
}

// A worker that fills both output pipes before it reads its input would block forever if the
// input were written before the outputs were drained.
TEST(SpeakerEmbedderRun, WorkerWritingBeforeReadingDoesNotDeadlock) {
  test::TempDir dir;
  auto embedder = shell_worker(dir.path(),
                               "head -c 3000000 /dev/zero | tr '\\0' x >&2; head -c 3000000 /dev/zero | tr '\\0' ' ';"
                               "cat >/dev/null; echo '" + std::string(kOneAnswer) + "'");
  auto r = embedder.embed_speaker("alice", wav_of(1'000'000));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->speaker_id, "alice");
  EXPECT_EQ(r->vector, (std::vector<float>{0.5f, 1.0f}));
}

TEST(SpeakerEmbedderBatch, PairsAnswersWithRequestsInOrder) {
  test::TempDir dir;
  // Echoes the names it was sent, reversed when REVERSE is in the request, one short when SHORT is.
  put(dir.path() / "batch.py", R"PY(import json, sys
req = json.load(sys.stdin)
names = [r["speaker_name"] for r in req["requests"]]
assert all(r["content_type"] == "audio/wav" and r["wav_base64"].startswith("UklGR") for r in req["requests"])
if "REVERSE" in names: names.reverse()
if "SHORT" in names: names.pop()
json.dump({"embeddings": [[n, "m", [float(i + 1)]] for i, n in enumerate(names)]}, sys.stdout)
)PY");
  auto embedder = PythonSpeakerEmbedder::with_worker(base_env(), kPython, (dir.path() / "batch.py").string());
  auto clips = [](std::vector<std::string> names) {
    std::vector<ports::SpeakerClip> out;
    for (auto& n : names) out.push_back({n, wav_of(50)});
    return out;
  };

  auto ok = embedder.embed_speakers(clips({"SPEAKER_00", "SPEAKER_01", "SPEAKER_02"}));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[2].speaker_id, "SPEAKER_02");
  EXPECT_EQ((*ok)[2].vector, std::vector<float>{3.0f});

  auto reversed = embedder.embed_speakers(clips({"A", "REVERSE", "C"}));
  ASSERT_FALSE(reversed.ok());
  EXPECT_EQ(reversed.error().text(), "invalid speaker embedder output: embedding speaker order mismatch: expected A, "
                                     "received C");
  auto short_answer = embedder.embed_speakers(clips({"A", "B", "SHORT"}));
  ASSERT_FALSE(short_answer.ok());
  EXPECT_EQ(short_answer.error().text(), "invalid speaker embedder output: expected 3 embeddings, received 2");

  // No clips: no process (this interpreter could not even start).
  auto none = PythonSpeakerEmbedder::with_worker(base_env(), "/nonexistent/python", "w.py").embed_speakers({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The worker's environment as the worker itself sees it.
std::map<std::string, std::string> environment_seen(PythonSpeakerEmbedder embedder, const fs::path& dump) {
  auto r = embedder.embed_speaker("alice", wav_of(10));
  EXPECT_TRUE(r.ok()) << r.error().text();
  std::map<std::string, std::string> seen;
  std::ifstream in(dump);
  for (std::string line; std::getline(in, line, '\0');) {
    const auto eq = line.find('=');
    seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return seen;
}

TEST(SpeakerEmbedderCommand, WorkerEnvironmentAndProcessGroup) {
  test::TempDir dir;
  const fs::path dump = dir.path() / "env";
  const fs::path group = dir.path() / "group";
  platform::Environment env = base_env();
  env.set("OPENAI_API_KEY", "sk-test");
  env.set("PYANNOTE_API_KEY", "pk-test");
  env.set("HF_TOKEN", "hf-test");
  env.set("HUGGING_FACE_HUB_TOKEN", "hf-test");
  env.set("PYTHONPATH", "/elsewhere");
  env.set("LANG", "C.UTF-8");
  put(dir.path() / "worker.sh", "cat >/dev/null; env -0 > '" + dump.string() + "'; ps -o pgid= -p $$ > '" +
                                    group.string() + "'; echo '" + kOneAnswer + "'");
  auto seen = environment_seen(PythonSpeakerEmbedder::with_worker(env, "/bin/sh", (dir.path() / "worker.sh").string()),
                               dump);
  for (const char* secret : {"OPENAI_API_KEY", "PYANNOTE_API_KEY", "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "PYTHONPATH"}) {
    EXPECT_EQ(seen.count(secret), 0u) << secret;
  }
  EXPECT_EQ(seen["LANG"], "C.UTF-8");
  EXPECT_EQ(seen["PATH"], "/usr/bin:/bin");
  EXPECT_EQ(seen.count("HF_HUB_OFFLINE"), 0u) << "a development setup may fetch its model";
  EXPECT_NE(std::stol(slurp(group)), static_cast<long>(::getpgrp()));

  // Run as a desktop job, the worker stays in the engine's process group.
  env.set("VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB", "1");
  environment_seen(PythonSpeakerEmbedder::with_worker(env, "/bin/sh", (dir.path() / "worker.sh").string()), dump);
  EXPECT_EQ(std::stol(slurp(group)), static_cast<long>(::getpgrp()));
}

TEST(SpeakerEmbedderCommand, DevelopmentInterpreterAndWorkerLookup) {
  test::TempDir dir;
  const fs::path checkout = dir.path() / "checkout";
  const fs::path resources = dir.path() / "resources";
  const fs::path venv = dir.path() / "venv";
  fs::create_directories(checkout);
  fs::create_directories(resources);
  platform::Environment env = base_env();
  env.set("VIDUZA_DAZO_RESOURCE_ROOT", resources.string());

  // With no venv anywhere: the system interpreter when it exists, else the bare name.
  put(dir.path() / "system/python3", "");
  EXPECT_EQ(speaker_embedder::default_embedder_command(env, checkout, dir.path() / "system/python3"),
            (dir.path() / "system/python3").string());
  EXPECT_EQ(speaker_embedder::default_embedder_command(env, checkout, dir.path() / "nowhere/python3"), "python3");
  auto e = PythonSpeakerEmbedder::from_environment(env, checkout);
  EXPECT_EQ(e.worker(), (resources / "workers/speaker/speaker_embedder.py").string()) << "missing: the resource root";
  EXPECT_FALSE(e.offline());

  put(checkout / "workers/speaker/speaker_embedder.py", "");
  put(checkout / ".venv/bin/python", "");
  EXPECT_EQ(speaker_embedder::default_embedder_command(env, checkout), (checkout / ".venv/bin/python").string());
  EXPECT_EQ(PythonSpeakerEmbedder::from_environment(env, checkout).worker(),
            (checkout / "workers/speaker/speaker_embedder.py").string());

  put(resources / "workers/speaker/speaker_embedder.py", "");
  put(resources / ".venv/bin/python", "");
  put(venv / "bin/python", "");
  EXPECT_EQ(PythonSpeakerEmbedder::from_environment(env, checkout).worker(),
            (resources / "workers/speaker/speaker_embedder.py").string());
  EXPECT_EQ(speaker_embedder::default_embedder_command(env, checkout), (resources / ".venv/bin/python").string());
  env.set("VIDUZA_DAZO_PYTHON_VENV", venv.string());
  EXPECT_EQ(speaker_embedder::default_embedder_command(env, checkout), (venv / "bin/python").string());

  // Nothing is taken from the current directory: not as the resource root, not as a venv.
  const fs::path before = fs::current_path();
  fs::current_path(resources);
  platform::Environment plain = base_env();
  plain.set("VIDUZA_DAZO_PYTHON_VENV", "../venv");
  EXPECT_EQ(speaker_embedder::default_embedder_command(plain, checkout), (checkout / ".venv/bin/python").string());
  EXPECT_EQ(PythonSpeakerEmbedder::from_environment(plain, checkout).worker(),
            (checkout / "workers/speaker/speaker_embedder.py").string());
  fs::current_path(before);
}

// A shipped runtime (no release description) whose interpreter would leave a mark if it ever ran.
struct ShippedRuntime {
  fs::path dir;
  fs::path marker;
};

ShippedRuntime shipped_runtime(const fs::path& root, bool correct_checksums) {
  ShippedRuntime r{root / "runtime", root / "ran"};
  const std::string python = "#!/bin/sh\ntouch '" + r.marker.string() + "'\nexec /usr/bin/python3.11 \"$@\"\n";
  const std::map<std::string, std::string> files = {
      {"speaker_embedder.py", slurp(kWorkers / "speaker_embedder.py")},
      {"community_diarizer.py", slurp(kWorkers / "community_diarizer.py")},
      {"speaker_audio.py", slurp(kWorkers / "speaker_audio.py")},
      {"model/hyperparams.yaml", "test: 1\n"},
      {"model/embedding_model.ckpt", "weights"},
      {"model/README.md", "model\n"},
      {"model/custom.py", "\n"},
      {"community-1/config.yaml", "pipeline: test\n"},
      {"community-1/README.md", "diarizer\n"},
  };
  for (const auto& [rel, text] : files) put(r.dir / rel, text);
  put(r.dir / "python/bin/python3.11", python, 0755);
  auto sum = [&](const std::string& rel) { return correct_checksums ? sha256_hex(files.at(rel)) : std::string(64, '0'); };
  json::Object model_files, community_files;
  for (const char* f : {"hyperparams.yaml", "embedding_model.ckpt", "README.md"}) {
    model_files[f] = sum(std::string("model/") + f);
  }
  for (const char* f : {"config.yaml", "README.md"}) community_files[f] = sum(std::string("community-1/") + f);
  const json::Value manifest = json::Object{
      {"model", json::Object{{"files", model_files}}},
      {"community_model", json::Object{{"files", community_files}}},
      {"worker_sha256", sum("speaker_embedder.py")},
      {"community_worker_sha256", sum("community_diarizer.py")},
      {"custom_sha256", sum("model/custom.py")},
      {"speaker_audio_sha256", sum("speaker_audio.py")},
  };
  put(r.dir / "runtime-manifest.json", manifest.to_compact());
  ::chmod(r.dir.c_str(), 0700);
  return r;
}

TEST(SpeakerEmbedderCommand, RuntimeIsCheckedBeforeAnythingInItRuns) {
  test::TempDir dir;
  auto bad = shipped_runtime(dir.path(), false);
  platform::Environment env = base_env();
  env.set("VIDUZA_DAZO_BUNDLED_RUNTIME", bad.dir.string());
  auto embedder = PythonSpeakerEmbedder::from_environment(env, dir.path() / "checkout");
  EXPECT_TRUE(embedder.offline());
  auto refused = embedder.embed_speaker("alice", wav_of(1600));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "failed to spawn speaker embedder: Bundled asset checksum mismatch: community-1/README.md");
  EXPECT_FALSE(embedder.check_available().ok());
  EXPECT_FALSE(fs::exists(bad.marker)) << "the unverified runtime's interpreter ran";

  test::TempDir good_dir;
  auto good = shipped_runtime(good_dir.path(), true);
  env.set("VIDUZA_DAZO_BUNDLED_RUNTIME", good.dir.string());
  auto ready = PythonSpeakerEmbedder::from_environment(env, dir.path() / "checkout");
  ASSERT_TRUE(ready.check_available().ok());
  auto embedded = ready.embed_speaker("alice", wav_of(16000));
  ASSERT_TRUE(embedded.ok()) << embedded.error().text();
  EXPECT_EQ(embedded->model, "cepstra-pitch-9");
  EXPECT_TRUE(fs::exists(good.marker));

  // The runtime's own variables reach the worker.
  const fs::path dump = good_dir.path() / "env";
  put(good.dir / "dump.py", "import os\nopen(" + json::Value(dump.string()).to_compact() +
                                ", 'w').write('\\0'.join(k + '=' + v for k, v in os.environ.items()))\n");
  auto command = ready.command();
  ASSERT_TRUE(command.ok());
  command->argv[1] = (good.dir / "dump.py").string();
  ASSERT_TRUE(command->run().ok());
  std::map<std::string, std::string> seen;
  std::ifstream in(dump);
  for (std::string kv; std::getline(in, kv, '\0');) seen[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  EXPECT_EQ(seen["VIDUZA_DAZO_SPEAKER_MODEL_DIR"], (good.dir / "model").string());
  EXPECT_EQ(seen["HF_HUB_OFFLINE"], "1");
  EXPECT_EQ(seen["HF_HUB_DISABLE_TELEMETRY"], "1");
  EXPECT_EQ(seen["PYTHONNOUSERSITE"], "1");
  EXPECT_EQ(seen.count("VIDUZA_DAZO_BUNDLED_RUNTIME"), 0u);

  // The module the workers import is checked like the workers.
  const std::string shared = slurp(good.dir / "speaker_audio.py");
  put(good.dir / "speaker_audio.py", "raise SystemExit(0)\n");
  auto tampered = PythonSpeakerEmbedder::from_environment(env, dir.path() / "checkout").check_available();
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error().text(),
            "failed to spawn speaker embedder: Bundled asset checksum mismatch: speaker_audio.py");
  put(good.dir / "speaker_audio.py", shared);

  // A verified runtime that lacks its model folder is still refused.
  fs::rename(good.dir / "model", good.dir / "model-gone");
  auto incomplete = PythonSpeakerEmbedder::bundled(base_env(), good.dir).check_available();
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error().text(),
            "failed to spawn speaker embedder: bundled runtime is incomplete or not absolute: " + good.dir.string());
}

TEST(SpeakerEmbedderPrepare, ReportsWorkerFailures) {
  test::TempDir dir;
  SinkScope sink;
  auto ok = shell_worker(dir.path(), "test \"$1\" = --prepare || exit 9; test \"$HF_HUB_OFFLINE\" = 1 && exit 4; exit 0");
  EXPECT_TRUE(ok.check_available().ok());
  auto offline = ok.check_available_offline();
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().text(), "speaker embedder failed with exit status: 4: ");
  EXPECT_EQ(sink.sink.runtime_exits(), 0) << "the offline check reports nothing";

  auto failing = shell_worker(dir.path(), "echo 'no model' >&2; exit 2");
  auto r = failing.check_available();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "speaker embedder failed with exit status: 2: no model\n");
  EXPECT_EQ(sink.sink.runtime_exits(), 1);
}

// The worker tells two synthetic voices apart on the identity rule's scale: one sentence of a
// voice names the same voice's other sentence (the bar of a registration, 0.45), and never the
// other voice, which scores well under that bar. (The bar of a voice heard again, 0.65, is for a
// capture's longer speech; the worker's own tests hold it.)
TEST(SpeakerEmbedderWorker, TellsTwoVoicesApart) {
  test::TempDir dir;
  auto speak = [&](const std::string& voice, const std::string& text, const std::string& name) {
    const fs::path out = dir.path() / (name + ".wav");
    vd::Subprocess espeak{.argv = {"/usr/bin/espeak-ng", "-v", voice, "-w", out.string(), text}};
    auto r = espeak.run();
    EXPECT_TRUE(r.ok() && r->succeeded());
    const std::string bytes = slurp(out);
    return ports::SpeakerClip{name, {std::vector<uint8_t>(bytes.begin(), bytes.end()), "audio/wav"}};
  };
  const std::string first = "The quick brown fox jumps over the lazy dog while the weather stays calm.";
  const std::string second = "Please remember to bring the quarterly report to the meeting on Thursday.";
  std::vector<ports::SpeakerClip> clips = {speak("en+m3", first, "m3a"), speak("en+m3", second, "m3b"),
                                           speak("en+f3", first, "f3a"), speak("en+f3", second, "f3b")};
  auto embedder = PythonSpeakerEmbedder::with_worker(base_env(), kPython, (kWorkers / "speaker_embedder.py").string());
  auto r = embedder.embed_speakers(clips);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& v = *r;
  EXPECT_GE(domain::voice_similarity(v[0].vector, v[1].vector), 0.45f);
  EXPECT_GE(domain::voice_similarity(v[2].vector, v[3].vector), 0.45f);
  for (int m : {0, 1}) {
    for (int f : {2, 3}) EXPECT_LT(domain::voice_similarity(v[m].vector, v[f].vector), 0.3f) << m << " " << f;
  }
}

// Registrations made by an earlier model are embedded again before they are compared: every retired
// model is retired, the worker's own is not.
TEST(SpeakerEmbedderModels, EarlierModelsAreRetiredAndTheWorkersOwnIsNot) {
  for (const char* model : {"mfcc-stats-1", "cepstra-pitch-2", "cepstra-pitch-3", "cepstra-pitch-4", "cepstra-pitch-5",
                            "cepstra-pitch-6", "cepstra-pitch-7", "cepstra-pitch-8"}) {
    EXPECT_TRUE(speaker_embedder::is_retired_model(model)) << model;
  }
  for (const char* model : {"cepstra-pitch-9", "", "cepstra-pitch"}) {
    EXPECT_FALSE(speaker_embedder::is_retired_model(model)) << model;
  }
}

}  // namespace
}  // namespace vd::adapters
