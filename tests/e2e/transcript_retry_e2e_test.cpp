// `transcript retry-failed` on the built engine: an imported file transcribed with the user's
// OpenAI key against a loopback fake whose answer for one capture is unusable, so the run is
// saved with one failed part; the user then names a speaker by hand and the run carries a
// re-timed split; the retry recovers the failed part and keeps both, and the run's English
// summary stays English, through the retry and through a regenerated summary.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/fake_openai.hpp"
#include "support/responses_answer.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vd::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

std::vector<json::Value> lines_of(const fs::path& path) {
  std::vector<json::Value> out;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(parse(line));
  }
  return out;
}

std::string jsonl(const std::vector<json::Value>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.to_compact() + "\n";
  return out;
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found && found->as_string() ? *found->as_string() : "<missing " + std::string(key) + ">";
}
std::uint64_t number_of(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found && found->as_u64() ? *found->as_u64() : 0;
}

// A meeting long enough for several captures.
constexpr const char* kLongMeeting =
    "The quarterly review starts at nine. Please bring the budget figures. We will discuss hiring, the launch "
    "plan and the office move. After the break we go through the customer feedback, the support queue and the "
    "roadmap for the next two quarters, and then we will close with questions from everyone in the room.";

class RetryFailed : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                            << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "r").string() << "\n"
                            << "VIDUZA_DAZO_PROCESSING_MODE=byok\n"
                            << "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS=4\n"
                            << "VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS=1\n";
    // The fixed speaker must be a registered voice.
    fs::create_directories(home() / "a" / "speakers");
    fs::create_directories(home() / "s" / "speakers");
    std::ofstream(home() / "a" / "speakers" / "Me.wav") << "RIFF";
    std::ofstream(home() / "s" / "speakers" / "Me.embedding.json") << R"({"speaker_id":"Me","model":"m","vector":[1]})";

    spoken_m4a(
        "The quarterly review starts at nine. Please bring the budget figures. We will discuss hiring, the "
        "launch plan and the office move, and then we will close with questions.",
        media());

    openai_.server().route("POST", "/v1/responses", [this](const vd::test::ReceivedRequest&, httplib::Response& res) {
      ++summary_requests_;
      if (hold_summaries_) {
        std::unique_lock lock(summary_mutex_);
        summary_released_cv_.wait_for(lock, std::chrono::minutes(3), [&] { return summary_released_; });
      }
      vd::test::reply_json(
          res, 200,
          vd::test::responses_text(R"({"title":"Quarterly review","summary":"Budget and hiring.","outline":[{"segment_index":0,"heading":"Review"}]})"));
    });
  }
  void TearDown() override { release_summaries(); }

  void release_summaries() {
    {
      std::lock_guard lock(summary_mutex_);
      summary_released_ = true;
    }
    summary_released_cv_.notify_all();
  }

  // `text` spoken by espeak-ng and encoded as AAC in the M4A file `media` (its WAV beside it).
  static void spoken_m4a(const std::string& text, const fs::path& media) {
    const fs::path speech = fs::path(media).replace_extension(".wav");
    vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-s", "120", "-w", speech.string(), text});
    vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", speech.string(), "-c:a", "aac",
                        "-b:a", "96k", media.string()});
  }

  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", config().string()});
    return run(std::move(args), {"OPENAI_API_KEY=sk-test", "VIDUZA_DAZO_OPENAI_BASE_URL=" + openai_.base_url()},
               std::chrono::seconds(180));
  }

  // The engine importing `media` with the fake's key, to be run in the background and
  // signalled; `options` go before "--json" (the microphone's fixed speaker Me unless they say
  // how its speakers are told apart).
  vd::Subprocess import_process(const fs::path& media, const std::vector<std::string>& options,
                                const std::vector<std::string>& extra_env = {}) {
    vd::Subprocess p{.argv = {VD_ENGINE_BINARY, "--config", config().string(), "transcribe", "--audio-file",
                              media.string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                              "--transcription-language", "en", "--generation-language", "en"},
                     .env = {"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                             "XDG_CACHE_HOME=" + (home() / "cache").string(),
                             "XDG_STATE_HOME=" + (home() / "state").string(),
                             "XDG_CONFIG_HOME=" + (home() / "config").string(), "PATH=/usr/bin:/bin",
                             "OPENAI_API_KEY=sk-test", "VIDUZA_DAZO_OPENAI_BASE_URL=" + openai_.base_url()},
                     .working_dir = home(),
                     .time_limit = std::chrono::minutes(5)};
    const bool speakers_chosen = std::any_of(options.begin(), options.end(),
                                             [](const std::string& o) { return o.starts_with("--microphone-"); });
    if (!speakers_chosen) p.argv.insert(p.argv.end(), {"--microphone-fixed-speaker", "Me"});
    p.argv.insert(p.argv.end(), options.begin(), options.end());
    p.argv.push_back("--json");
    p.env.insert(p.env.end(), extra_env.begin(), extra_env.end());
    p.pass_api_keys = true;
    return p;
  }

  // Runs `p` in the background and sends it `signal` once `ready` holds (SIGKILL goes to its
  // whole process group, as when a session ends); its result.
  static vd::SubprocessResult signalled_once(vd::Subprocess p, const std::function<bool()>& ready, int signal) {
    std::atomic<int> pid{0};
    p.on_started = [&](int started) { pid = started; };
    vd::e2e::BackgroundRun run([&] {
      auto r = p.run();
      EXPECT_TRUE(r.ok());
      return r.ok() ? *r : vd::SubprocessResult{};
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!(pid.load() > 0 && ready()) && !run.done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(run.done()) << "the run ended before it could be signalled: " << run.result().stdout_data
                             << run.result().stderr_data;
    if (!run.done()) {
      EXPECT_EQ(::kill(signal == SIGKILL ? -pid.load() : pid.load(), signal), 0);
    }
    while (!run.done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return run.result();
  }

  // The entries of `transcript list --json`.
  std::vector<json::Value> listed_runs() {
    auto list = engine({"transcript", "list", "--json"});
    EXPECT_EQ(list.exit_code, 0) << list.stderr_data;
    const json::Value v = parse(list.stdout_data);
    const json::Value* entries = v.find("entries");
    if (entries == nullptr || entries->as_array() == nullptr) return {};
    return *entries->as_array();
  }

  // The run folders under the text and the audio root.
  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> out;
    for (const char* root : {"s", "a"}) {
      std::error_code ec;
      for (fs::directory_iterator it(home() / root / "runs", ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    }
    return out;
  }

  fs::path config() const { return home() / "engine.env"; }
  fs::path media() const { return home() / "speech.m4a"; }

  // While set, summary requests wait until released (or the test ends). Declared before the
  // fake, whose handler uses them, so that they outlive it.
  std::atomic<bool> hold_summaries_{false};
  std::atomic<int> summary_requests_{0};
  std::mutex summary_mutex_;
  std::condition_variable summary_released_cv_;
  bool summary_released_ = false;
  vd::test::FakeOpenAi openai_;
};

TEST_F(RetryFailed, AFailedPartIsRecoveredKeepingManualSpeakersAndRetimedSplits) {
  // Each request is answered "part <n>" in arrival order, except the second, whose answer is
  // unusable. Captures may be sent side by side, so the failed one is found on disk.
  std::atomic<int> requests{0};
  openai_.answer_transcription([&](const vd::test::ReceivedRequest&, httplib::Response& res) {
    const int n = ++requests;
    if (n == 2) return vd::test::reply_json(res, 200, R"({"unexpected":true})");
    vd::test::reply_json(res, 200, R"({"text":"part )" + std::to_string(n) + R"("})");
  });
  auto first = engine({"transcribe", "--audio-file", media().string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                       "--transcription-language", "en", "--generation-language", "en",
                       "--microphone-fixed-speaker", "Me", "--json"});
  const json::Value result = parse(first.stdout_data);
  ASSERT_EQ(text_of(result, "status"), "partial_failure") << first.stdout_data << first.stderr_data;
  ASSERT_GE(requests.load(), 3) << "the file must give at least three captures";
  const fs::path run_dir = text_of(result, "path");
  const std::string run_id = text_of(result, "run_id");
  const fs::path captures = run_dir / "sources" / "file" / "captures";
  std::vector<std::string> failed;
  std::vector<std::string> saved;  // capture records, in name order
  for (const auto& e : fs::directory_iterator(captures)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".failure.json")) failed.push_back(name.substr(0, name.size() - 13));
    if (name.size() == std::string("capture-000001.json").size() && name.ends_with(".json")) saved.push_back(name);
  }
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_GE(saved.size(), 2u);
  std::sort(saved.begin(), saved.end());
  const fs::path failed_record = captures / (failed[0] + ".json");
  ASSERT_FALSE(fs::exists(failed_record));

  // The user names the first line's speaker by hand.
  std::vector<json::Value> lines = lines_of(run_dir / "transcript.jsonl");
  ASSERT_GE(lines.size(), 2u) << read_text(run_dir / "transcript.jsonl");
  (*lines[0].as_object())["speaker_id"] = "Boss";
  (*lines[0].as_object())["speaker_assignment"] = "manual";

  // The last saved capture's segment carries fixed speech, and the final transcript holds it
  // re-timed in two pieces, "part" and " <n>".
  const fs::path split_record = captures / saved.back();
  json::Value record = parse(read_text(split_record));
  const std::string split_text = text_of(record, "text");
  std::size_t third = lines.size();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (text_of(lines[i], "text") == split_text) third = i;
  }
  ASSERT_LT(third, lines.size()) << split_text << "\n" << jsonl(lines);
  const std::uint64_t start = number_of(lines[third], "start_ms");
  const std::uint64_t end = number_of(lines[third], "end_ms");
  ASSERT_GT(end - start, 2u);
  const std::uint64_t middle = start + (end - start) / 2;
  auto piece = [&](std::uint64_t from, std::uint64_t to, const std::string& text) {
    json::Value v = lines[third];
    json::Object& o = *v.as_object();
    o["start_ms"] = from;
    o["end_ms"] = to;
    o["text"] = text;
    o["fixed_speech"] = json::Value(json::Object{
        {"parts", json::Value(json::Array{json::Value(json::Object{
                      {"start_byte", json::Value(std::uint64_t{0})},
                      {"end_byte", json::Value(std::uint64_t{text.size()})},
                      {"start_ms", json::Value(from)},
                      {"end_ms", json::Value(to)}})})}});
    return v;
  };
  const json::Value first_piece = piece(start, middle, split_text.substr(0, 4));
  const json::Value second_piece = piece(middle, end, split_text.substr(4));
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(third));
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(third), {first_piece, second_piece});
  write_text(run_dir / "transcript.jsonl", jsonl(lines));
  json::Value& segment = (*(*record.as_object())["segments"].as_array())[0];
  (*segment.as_object())["fixed_speech"] = json::Value(json::Object{{"parts", json::Value(json::Array{})}});
  write_text(split_record, record.to_pretty() + "\n");

  // The retry sends only the failed part and prints nothing.
  const std::size_t sent_before = openai_.transcription_requests().size();
  openai_.answer_transcription(200, R"({"text":"recovered part"})");
  const fs::path progress = home() / "retry-progress.json";
  auto retried = engine({"transcript", "retry-failed", run_id, "--progress-json", progress.string()});
  EXPECT_EQ(retried.exit_code, 0) << retried.stderr_data;
  EXPECT_EQ(retried.stdout_data, "");
  EXPECT_EQ(openai_.transcription_requests().size(), sent_before + 1);
  EXPECT_TRUE(fs::exists(failed_record));
  EXPECT_FALSE(fs::exists(captures / (failed[0] + ".failure.json")));
  EXPECT_TRUE(fs::exists(progress));

  const std::vector<json::Value> after = lines_of(run_dir / "transcript.jsonl");
  ASSERT_FALSE(after.empty());
  const std::string named = text_of(lines[0], "text");
  const auto boss =
      std::find_if(after.begin(), after.end(), [&](const json::Value& l) { return text_of(l, "text") == named; });
  ASSERT_NE(boss, after.end()) << jsonl(after);
  EXPECT_EQ(text_of(*boss, "speaker_id"), "Boss");
  EXPECT_EQ(text_of(*boss, "speaker_assignment"), "manual");
  EXPECT_NE(std::find(after.begin(), after.end(), first_piece), after.end()) << jsonl(after);
  EXPECT_NE(std::find(after.begin(), after.end(), second_piece), after.end()) << jsonl(after);
  EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                          [](const json::Value& l) { return text_of(l, "text") == "recovered part"; }))
      << jsonl(after);

  const json::Value metadata = parse(read_text(run_dir / "metadata.json"));
  ASSERT_NE(metadata.find("retry_pending"), nullptr);
  EXPECT_EQ(*metadata.find("retry_pending"), json::Value(false));
  EXPECT_EQ(text_of(metadata, "title"), "Quarterly review");
  // The run was generated in English, and its summary stays English after the retry, although
  // the profile's generation language is Japanese.
  ASSERT_NE(metadata.find("title_generation"), nullptr);
  EXPECT_EQ(text_of(*metadata.find("title_generation"), "language"), "en");
  const std::string summary = read_text(run_dir / "summary.md");
  EXPECT_NE(summary.find("## Summary"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("## 要約"), std::string::npos) << summary;

  // Nothing is left to retry.
  auto again = engine({"transcript", "retry-failed", run_id});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.stdout_data, "");
  EXPECT_EQ(again.stderr_data, "No failed transcription parts\n");

  // Regenerating the summary keeps the run's language too, not the profile's.
  auto regenerated = engine({"transcript", "regenerate-summary", run_id});
  EXPECT_EQ(regenerated.exit_code, 0) << regenerated.stderr_data;
  const json::Value after_regeneration = parse(read_text(run_dir / "metadata.json"));
  ASSERT_NE(after_regeneration.find("title_generation"), nullptr);
  EXPECT_EQ(text_of(*after_regeneration.find("title_generation"), "language"), "en");
  const std::string regenerated_summary = read_text(run_dir / "summary.md");
  EXPECT_NE(regenerated_summary.find("## Summary"), std::string::npos) << regenerated_summary;
  EXPECT_EQ(regenerated_summary.find("## 要約"), std::string::npos) << regenerated_summary;
}

// A run whose requests all fail (HTTP 500) ends before anything of its result is saved; its
// retry still generates in the language the run asked for, not in the profile's (Japanese).
TEST_F(RetryFailed, ARunThatFailedBeforeItsResultIsRetriedInTheLanguageItAskedFor) {
  openai_.answer_transcription(500, R"({"error":{"message":"internal error"}})");
  auto first = engine({"transcribe", "--audio-file", media().string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                       "--transcription-language", "en", "--generation-language", "en",
                       "--microphone-fixed-speaker", "Me", "--json"});
  const json::Value result = parse(first.stdout_data);
  ASSERT_EQ(text_of(result, "status"), "failed") << first.stdout_data << first.stderr_data;
  const fs::path run_dir = text_of(result, "path");
  const std::string run_id = text_of(result, "run_id");
  ASSERT_EQ(parse(read_text(run_dir / "metadata.json")).find("title_generation"), nullptr)
      << "nothing was generated: " << read_text(run_dir / "metadata.json");

  openai_.answer_transcription(200, R"({"text":"recovered part"})");
  auto retried = engine({"transcript", "retry-failed", run_id});
  ASSERT_EQ(retried.exit_code, 0) << retried.stderr_data;
  const json::Value metadata = parse(read_text(run_dir / "metadata.json"));
  ASSERT_NE(metadata.find("title_generation"), nullptr) << read_text(run_dir / "metadata.json");
  EXPECT_EQ(text_of(*metadata.find("title_generation"), "language"), "en");
  const std::string summary = read_text(run_dir / "summary.md");
  EXPECT_NE(summary.find("## Summary"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("## 要約"), std::string::npos) << summary;
}

// A transcription killed outright (SIGKILL) after its first capture was saved: the captures it
// saved audio for but never finished are its failed parts, and after the retry the run is
// complete, lists as such and opens.
TEST_F(RetryFailed, ARunKilledAfterItsFirstCaptureIsRetriedAndThenOpens) {
  const fs::path media = home() / "long.m4a";
  spoken_m4a(kLongMeeting, media);

  // Requests are answered until the first capture record is on disk; later ones wait.
  const fs::path runs = home() / "s" / "runs";
  auto first_saved = [&]() -> fs::path {
    std::error_code ec;
    for (fs::directory_iterator it(runs, ec), end; !ec && it != end; it.increment(ec)) {
      if (fs::exists(it->path() / "sources" / "file" / "captures" / "capture-000001.json")) return it->path();
    }
    return {};
  };
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> requests{0};
  openai_.answer_transcription([&](const vd::test::ReceivedRequest&, httplib::Response& res) {
    const int n = ++requests;
    if (!first_saved().empty()) {
      std::unique_lock lock(mutex);
      released_cv.wait_for(lock, std::chrono::minutes(3), [&] { return released; });
    }
    vd::test::reply_json(res, 200, R"({"text":"part )" + std::to_string(n) + R"("})");
  });

  std::atomic<int> pid{0};
  vd::Subprocess p = import_process(media, {});
  p.on_started = [&](int started) { pid = started; };
  fs::path run_dir;
  {
    vd::e2e::BackgroundRun run([&] {
      auto r = p.run();
      EXPECT_TRUE(r.ok());
      return r.ok() ? *r : vd::SubprocessResult{};
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while ((run_dir = first_saved()).empty() && !run.done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(run.done()) << "the run ended before it could be killed: " << run.result().stdout_data;
    ASSERT_FALSE(run_dir.empty());
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);  // the engine's own process group
    while (!run.done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(run.result().signal, SIGKILL);
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  const std::string run_id = run_dir.filename().string();
  ASSERT_FALSE(fs::exists(run_dir / "transcript.jsonl"));
  const std::string saved_text =
      text_of(parse(read_text(run_dir / "sources" / "file" / "captures" / "capture-000001.json")), "text");

  // Its process gone, the run lists as failed with its unsaved captures as failed parts.
  auto before = engine({"transcript", "list", "--json"});
  ASSERT_EQ(before.exit_code, 0) << before.stderr_data;
  const json::Value before_list = parse(before.stdout_data);
  const json::Value* killed = before_list.find("entries");
  ASSERT_TRUE(killed != nullptr && killed->as_array() != nullptr && killed->as_array()->size() == 1u)
      << before.stdout_data;
  const json::Value& entry = (*killed->as_array())[0];
  EXPECT_EQ(text_of(entry, "status"), "failed") << before.stdout_data;
  ASSERT_NE(entry.find("transcription_failure"), nullptr) << before.stdout_data;
  EXPECT_GE(number_of(*entry.find("transcription_failure"), "failed"), 1u) << before.stdout_data;

  openai_.answer_transcription(200, R"({"text":"recovered part"})");
  auto retried = engine({"transcript", "retry-failed", run_id});
  EXPECT_EQ(retried.exit_code, 0) << retried.stderr_data;

  auto shown = engine({"transcript", "show", run_id});
  EXPECT_EQ(shown.exit_code, 0) << shown.stderr_data;
  // The capture saved before the kill keeps its text; the others are recovered.
  EXPECT_NE(shown.stdout_data.find("Me: " + saved_text + "\n"), std::string::npos) << saved_text << "\n" << shown.stdout_data;
  EXPECT_NE(shown.stdout_data.find("recovered part"), std::string::npos) << shown.stdout_data;
  auto listed = engine({"transcript", "list", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.stderr_data;
  const json::Value list = parse(listed.stdout_data);
  const json::Value* entries = list.find("entries");
  ASSERT_TRUE(entries != nullptr && entries->as_array() != nullptr && entries->as_array()->size() == 1u)
      << listed.stdout_data;
  EXPECT_EQ(text_of((*entries->as_array())[0], "status"), "completed") << listed.stdout_data;
  auto regenerated = engine({"transcript", "regenerate-summary", run_id});
  EXPECT_EQ(regenerated.exit_code, 0) << regenerated.stderr_data;
}

// A transcription stopped by SIGTERM (the desktop's cancel, a shutdown) before or after some of
// its captures were transcribed: it exits 130 and never lists as completed. The rest of the file
// is saved as failed parts, so the run lists failed (nothing transcribed) or with failed parts,
// and `retry-failed` finishes it with every capture's text.
TEST_F(RetryFailed, AStoppedImportSavesTheRestAsFailedPartsThatARetryFinishes) {
  const fs::path media = home() / "long.m4a";
  spoken_m4a(kLongMeeting, media);

  struct Case {
    int answered;             // requests answered before the stop; later ones wait for it
    const char* listed;       // the stopped run in the list
  };
  for (const Case c : {Case{0, "failed"}, Case{2, "partial_failure"}}) {
    SCOPED_TRACE("answered before the stop: " + std::to_string(c.answered));
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::atomic<int> requests{0};
    openai_.answer_transcription([&](const vd::test::ReceivedRequest&, httplib::Response& res) {
      const int n = ++requests;
      if (n > c.answered) {
        std::unique_lock lock(mutex);
        released_cv.wait_for(lock, std::chrono::minutes(3), [&] { return released; });
      }
      vd::test::reply_json(res, 200, R"({"text":"part )" + std::to_string(n) + R"("})");
    });
    const fs::path progress = home() / ("progress-" + std::to_string(c.answered) + ".json");
    vd::Subprocess p = import_process(media, {"--progress-json", progress.string()});
    std::atomic<int> pid{0};
    p.on_started = [&](int started) { pid = started; };
    vd::SubprocessResult stopped;
    {
      vd::e2e::BackgroundRun run([&] {
        auto r = p.run();
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : vd::SubprocessResult{};
      });
      // Stopped while a request waits, once the answered captures are saved.
      const auto answered_saved = [&] {
        if (requests.load() <= c.answered) return false;
        auto state = json::parse(read_text(progress));
        return state.ok() && number_of(*state, "succeeded") == static_cast<std::uint64_t>(c.answered);
      };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
      while (!answered_saved() && !run.done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_FALSE(run.done()) << "the run ended before it could be stopped: " << run.result().stdout_data;
      ASSERT_TRUE(answered_saved()) << read_text(progress);
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      while (!run.done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stopped = run.result();
    }
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_cv.notify_all();

    EXPECT_EQ(stopped.exit_code, 130) << stopped.stdout_data << stopped.stderr_data;
    const json::Value answer = parse(stopped.stdout_data);
    EXPECT_NE(text_of(answer, "status"), "completed") << stopped.stdout_data;
    const std::string run_id = text_of(answer, "run_id");
    const fs::path run_dir = home() / "s" / "runs" / run_id;
    const json::Value metadata = parse(read_text(run_dir / "metadata.json"));
    ASSERT_NE(metadata.find("title_generation"), nullptr);
    EXPECT_NE(text_of(*metadata.find("title_generation"), "method"), "no_speech") << "nothing heard is not no speech";

    // Every window of the file was cut and its audio saved, the unanswered ones as failed parts.
    std::uint64_t windows = 0;
    std::uint64_t reached_ms = 0;
    for (const auto& e : fs::directory_iterator(run_dir / "sources" / "file" / "captures")) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with(".audio.json")) continue;
      ++windows;
      const json::Value sidecar = parse(read_text(e.path()));
      reached_ms = std::max(reached_ms, number_of(sidecar, "capture_start_ms") + number_of(sidecar, "duration_ms"));
    }
    const json::Value source = parse(read_text(run_dir / "sources" / "file" / "metadata.json"));
    EXPECT_GE(reached_ms + 10, number_of(source, "recording_duration_ms")) << "the windows reach the end of the file";
    EXPECT_GE(windows, 5u);

    const auto listed = [&](const std::string& status) {
      auto list = engine({"transcript", "list", "--json"});
      EXPECT_EQ(list.exit_code, 0) << list.stderr_data;
      const json::Value v = parse(list.stdout_data);
      for (const auto& entry : *v.find("entries")->as_array()) {
        if (text_of(entry, "run_id") != run_id) continue;
        EXPECT_EQ(text_of(entry, "status"), status) << list.stdout_data;
        return entry;
      }
      ADD_FAILURE() << run_id << " is not listed: " << list.stdout_data;
      return json::Value();
    };
    const json::Value entry = listed(c.listed);
    ASSERT_NE(entry.find("transcription_failure"), nullptr);
    EXPECT_EQ(number_of(*entry.find("transcription_failure"), "failed"), windows - c.answered);
    EXPECT_EQ(number_of(*entry.find("transcription_failure"), "total"), windows);

    openai_.answer_transcription(200, R"({"text":"recovered part"})");
    auto retried = engine({"transcript", "retry-failed", run_id});
    EXPECT_EQ(retried.exit_code, 0) << retried.stdout_data << retried.stderr_data;
    listed("completed");
    auto shown = engine({"transcript", "show", run_id});
    EXPECT_EQ(shown.exit_code, 0) << shown.stderr_data;
    for (int n = 1; n <= c.answered; ++n)
      EXPECT_NE(shown.stdout_data.find("part " + std::to_string(n)), std::string::npos) << shown.stdout_data;
    EXPECT_NE(shown.stdout_data.find("recovered part"), std::string::npos) << shown.stdout_data;
  }
}

// A transcription stopped or killed while it starts, before it saved any capture (here while the
// speaker worker's check runs, a fake interpreter that waits): stopped, it exits 130, says it was
// cancelled and keeps no run; killed, the folder it began lies unlisted. The run is diarized on
// this computer, so that the worker is checked. Nothing half-written
// ("無題", 00:00, inconsistent) reaches the library either way.
TEST_F(RetryFailed, AStopOrKillWhileTheRunStartsLeavesNothingInTheLibrary) {
  const fs::path venv = home() / "venv";
  const fs::path worker_started = home() / "worker-started";
  fs::create_directories(venv / "bin");
  // The offline availability check before the run answers at once; the run's own check waits
  // while the engine lives.
  write_text(venv / "bin" / "python", "#!/bin/sh\n[ -n \"$HF_HUB_OFFLINE\" ] && exit 0\n: > '" +
                                          worker_started.string() +
                                          "'\nwhile kill -0 $PPID 2>/dev/null; do /bin/sleep 0.1; done\n");
  fs::permissions(venv / "bin" / "python", fs::perms::owner_all);

  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    fs::remove(worker_started);
    const auto r = signalled_once(
        import_process(media(), {"--processing-location", "local", "--microphone-max-speakers", "2"},
                       {"VIDUZA_DAZO_PYTHON_VENV=" + venv.string()}),
        [&] { return fs::exists(worker_started); }, signal);
    if (signal == SIGKILL) {
      EXPECT_EQ(r.signal, SIGKILL);
    } else {
      EXPECT_EQ(r.exit_code, 130) << r.stdout_data << r.stderr_data;
      const json::Value answer = parse(r.stdout_data);
      EXPECT_TRUE(answer.find("run_id") != nullptr && answer.find("run_id")->is_null()) << r.stdout_data;
      EXPECT_EQ(text_of(*answer.find("error"), "message"), "The transcription was cancelled; nothing was saved.");
      EXPECT_EQ(r.stderr_data.find("SIGKILL"), std::string::npos) << r.stderr_data;
      EXPECT_TRUE(run_folders().empty());
    }
    EXPECT_TRUE(listed_runs().empty()) << run_folders().size() << " run folders";
  }
}

// A file transcription that cannot write its capture audio (a full disk; here each file is held
// below 64 KiB by the file-size limit, which needs no privileges) fails with the write's cause and
// keeps no run, not even an unfinished file; with room again the same import completes. The
// limit's signal is left at its default, which ends a process at the first write past the limit:
// the engine sees the write fail instead.
TEST_F(RetryFailed, AnImportThatCannotSaveItsAudioKeepsNoHalfWrittenRun) {
  // The recording index is made beforehand, at full size.
  ASSERT_EQ(engine({"transcribe", "--audio-file", media().string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                    "--microphone-fixed-speaker", "Me", "--json"})
                .exit_code,
            0);
  for (const auto& run : run_folders()) fs::remove_all(run);

  vd::Subprocess limited = import_process(media(), {});
  limited.argv.insert(limited.argv.begin(), {"/bin/sh", "-c", "ulimit -f 128; exec \"$0\" \"$@\""});
  const auto r = limited.run();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->exited) << r->status_text();
  EXPECT_EQ(r->exit_code, 1) << r->stdout_data << r->stderr_data;
  const json::Value answer = parse(r->stdout_data);
  EXPECT_EQ(text_of(answer, "status"), "failed") << r->stdout_data;
  EXPECT_TRUE(answer.find("run_id") != nullptr && answer.find("run_id")->is_null()) << r->stdout_data;
  EXPECT_NE(text_of(*answer.find("error"), "message").find("File too large"), std::string::npos) << r->stdout_data;
  EXPECT_TRUE(run_folders().empty());
  EXPECT_TRUE(listed_runs().empty());
  for (const auto& e : fs::recursive_directory_iterator(home()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  const auto again = import_process(media(), {}).run();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->exit_code, 0) << again->stdout_data << again->stderr_data;
  EXPECT_EQ(listed_runs().size(), 1u);
}

// SIGTERM while the summary is generated: the transcript is saved and complete, and the command
// still exits 130 and says it was cancelled; the summary can be made afterwards.
TEST_F(RetryFailed, AStopWhileTheSummaryIsGeneratedExits130) {
  hold_summaries_ = true;
  const auto r = signalled_once(import_process(media(), {}), [&] { return summary_requests_.load() > 0; }, SIGTERM);
  release_summaries();
  EXPECT_EQ(r.exit_code, 130) << r.stdout_data << r.stderr_data;
  EXPECT_NE(r.stderr_data.find("The transcription was cancelled after its transcript was saved.\n"), std::string::npos)
      << r.stderr_data;
  const json::Value answer = parse(r.stdout_data);
  const std::string run_id = text_of(answer, "run_id");
  const auto runs = listed_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(text_of(runs[0], "status"), "completed");
  hold_summaries_ = false;
  auto regenerated = engine({"transcript", "regenerate-summary", run_id});
  EXPECT_EQ(regenerated.exit_code, 0) << regenerated.stderr_data;
}

// `transcript regenerate-summary` stopped while the summary is asked for, by SIGINT or by
// SIGTERM to its process group: it exits 130, says the conversation keeps its earlier summary,
// and the saved summary is indeed the earlier one.
TEST_F(RetryFailed, ARegenerationStoppedWhileTheSummaryIsAskedForKeepsTheEarlierSummary) {
  auto first = engine({"transcribe", "--audio-file", media().string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                       "--microphone-fixed-speaker", "Me", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.stdout_data << first.stderr_data;
  const std::string run_id = text_of(parse(first.stdout_data), "run_id");
  const fs::path metadata = home() / "s" / "runs" / run_id / "metadata.json";
  const std::string summary_before = text_of(parse(read_text(metadata)), "summary");
  ASSERT_EQ(summary_before, "Budget and hiring.");

  hold_summaries_ = true;
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const int asked = summary_requests_.load();
    vd::Subprocess p = import_process(media(), {});
    p.argv = {VD_ENGINE_BINARY, "--config", config().string(), "transcript", "regenerate-summary", run_id};
    const auto r = signalled_once(std::move(p), [&] { return summary_requests_.load() > asked; }, signal);
    EXPECT_TRUE(r.exited) << r.status_text();
    EXPECT_EQ(r.exit_code, 130) << r.stdout_data << r.stderr_data;
    EXPECT_NE(r.stderr_data.find("The summary regeneration was cancelled; the conversation keeps its earlier summary.\n"),
              std::string::npos)
        << r.stderr_data;
    EXPECT_EQ(text_of(parse(read_text(metadata)), "summary"), summary_before);
  }
}

// A run whose summary is made on this computer, where no on-device language model exists: once
// `retry-failed` has recovered every part, the run is finished without a summary, as a new
// transcription is (exit 0, the reason kept as the run's summary error), not a failed retry.
TEST_F(RetryFailed, ARecoveredRunWithoutAnOnDeviceSummaryFinishes) {
  std::ofstream(config(), std::ios::app) << "VIDUZA_DAZO_SUMMARY_PROVIDER=apple\n";
  openai_.answer_transcription(500, R"({"error":{"message":"internal error"}})");
  auto first = engine({"transcribe", "--audio-file", media().string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                       "--microphone-fixed-speaker", "Me", "--json"});
  const std::string run_id = text_of(parse(first.stdout_data), "run_id");
  ASSERT_EQ(first.exit_code, 1) << first.stdout_data << first.stderr_data;

  openai_.answer_transcription(200, R"({"text":"recovered part"})");
  auto retried = engine({"transcript", "retry-failed", run_id});
  EXPECT_EQ(retried.exit_code, 0) << retried.stdout_data << retried.stderr_data;
  const auto runs = listed_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(text_of(runs[0], "status"), "completed");
  EXPECT_EQ(text_of(runs[0], "summary_error").rfind("local_summary_unavailable: ", 0), 0u) << runs[0].to_compact();
  EXPECT_EQ(summary_requests_.load(), 0);
}

}  // namespace
