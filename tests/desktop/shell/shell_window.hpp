#pragma once
// The real desktop window in a temporary home: the environment its programs see, and one run of
// the test build under a virtual display and a private session bus with a page script in its
// main window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vd::shell_test {

namespace fs = std::filesystem;

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// English speech the window tests play into the microphone, and the check that a transcript of it
// heard it. Synthetic speech through a sound server is hard going for the recogniser: a few of the
// words will do, one of them a distinctive one.
inline constexpr const char* kSpokenEnglish =
    "this is a test of the speech recognizer on this computer. we will finish the budget before the meeting. "
    "the weather is good and the team will review the budget next week.";

inline void expect_heard_speech(const std::string& transcript) {
  std::string words = " ";
  for (char c : transcript) words += std::isalpha(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : ' ';
  words += " ";
  const auto heard = [&](const std::vector<std::string>& list) {
    return std::count_if(list.begin(), list.end(), [&](const std::string& w) { return words.find(" " + w + " ") != std::string::npos; });
  };
  const std::vector<std::string> distinctive{"test", "speech", "recognizer", "computer", "finish", "budget",
                                             "before", "meeting", "weather", "team", "review", "week"};
  const std::vector<std::string> common{"this", "is", "on", "we", "will", "the", "good", "and", "next"};
  EXPECT_GE(heard(distinctive), 1) << words;
  EXPECT_GE(heard(distinctive) + heard(common), 3) << words;
}

// A page-script function, put in place of "/*TRANSCRIBE_RANGE*/" inside a script's body:
// `transcribeRange(out, startMs, endMs, shot, options)` opens the new-transcription form from the
// workspace, chooses a manual range, moves the timeline's handles to the range with the keyboard,
// starts on this device as an in-person conversation and waits for the conversation's transcript
// in the reader. What it saw goes into `out`; `options.picked` runs once the range is picked and
// `options.finishedShot` names the last screenshot.
inline constexpr const char* kTranscribeRangeJs = R"JS(
const transcribeRange = async (out, startMs, endMs, shot, { picked = async () => {}, finishedShot = "finished" } = {}) => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, tries = 1200) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const text = () => document.body.innerText;
  const enabled = (b) => b && !b.disabled && b.getAttribute("aria-disabled") !== "true" && !b.hasAttribute("data-disabled");
  // The empty library offers "Transcribe from recordings"; the reader, "New Transcription".
  const opener = () => Array.from(document.querySelectorAll("button")).find((b) => ["New Transcription", "Transcribe from recordings"].includes(b.textContent.trim()));
  const slider = (edge) => document.querySelector(`.timeline-handle[data-edge="${edge}"]`);
  const press = (element, key) => element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  const choose = (label) => { const c = Array.from(document.querySelectorAll('[role="radio"], label')).find((e) => e.textContent.trim() === label); if (c) c.click(); };

  out.steps.push("form");
  if (!(await until(() => enabled(opener())))) throw new Error("no New Transcription button: " + text().slice(0, 800));
  opener().click();
  if (!(await until(() => document.querySelector("[data-manual]") !== null || slider("start") !== null))) throw new Error("no range choice: " + text().slice(0, 800));
  if (slider("start") === null) document.querySelector("[data-manual]").click();
  if (!(await until(() => slider("start") !== null && slider("end") !== null))) throw new Error("no timeline: " + text().slice(0, 800));
  choose("This Mac");
  // The speech comes from a loudspeaker in the room: an in-person conversation.
  const kind = Array.from(document.querySelectorAll('.nt-kind[role="radio"]')).find((e) => e.textContent.trim() === "In-person conversation");
  if (kind) kind.click();
  await settle();
  out.location = (document.querySelector('[aria-label="Processing location"] input:checked') || {}).value || null;
  // Whole minutes: the end first (down to endMs), then the start (up to startMs).
  const moveTo = async (edge, target) => {
    for (let i = 0; i < 200; i++) {
      const at = Number(slider(edge).getAttribute("aria-valuenow"));
      if (at === target) return true;
      slider(edge).focus();
      press(slider(edge), at > target ? "ArrowLeft" : "ArrowRight");
      await until(() => Number(slider(edge).getAttribute("aria-valuenow")) !== at, 50);
    }
    return false;
  };
  out.endMoved = await moveTo("end", endMs);
  out.startMoved = await moveTo("start", startMs);
  out.selection = [Number(slider("start").getAttribute("aria-valuenow")), Number(slider("end").getAttribute("aria-valuenow"))];
  const primary = () => Array.from(document.querySelectorAll(".nt-footer-buttons button")).pop();
  out.waveform = await until(() => document.querySelector('.timeline-wave path[data-part="inside"]') !== null, 600);
  out.startable = await until(() => enabled(primary()) && document.querySelector('[aria-busy="true"]') === null, 1200);
  out.formText = document.querySelector('[role="dialog"]') ? document.querySelector('[role="dialog"]').innerText.slice(0, 3000) : null;
  await picked();
  out.timelineShot = await shot("timeline");
  if (!out.startable) throw new Error("the form cannot start: " + out.formText);

  out.steps.push("transcribe");
  primary().click();
  out.dialogClosed = await until(() => document.querySelector(".nt-footer-buttons") === null, 600);
  // The running job: its line in the library, and its notice in the reader once opened.
  const row = () => document.querySelector("[data-run]");
  const select = () => { if (row() && row().getAttribute("aria-selected") !== "true") row().click(); };
  const running = () => document.querySelector('.job-progress[data-state="running"], .job-compact, .reader-in-progress');
  const reader = () => document.querySelector('section[aria-label="Transcript"]');
  const finished = () => running() === null && reader() !== null && reader().querySelector(".reader-utterance") !== null;
  out.progressSeen = await until(() => { select(); return running() !== null || finished(); }, 1800);
  if (running() !== null) {
    await until(() => document.querySelector(".reader-in-progress") !== null, 20);
    out.progressShot = await shot("progress");
  }
  out.finished = await until(() => { select(); return finished(); }, 9000);
  out.run = row() ? row().dataset.run : null;
  out.readerText = document.body.innerText.slice(0, 3000);
  out.transcript = Array.from(document.querySelectorAll(".reader-utterance"), (e) => e.textContent).join("\n");
  out.finishedShot = await shot(finishedShot);
};
)JS";

// `script` with the page function above put in place.
inline std::string with_transcribe_range(const std::string& script) {
  return replace_all(script, "/*TRANSCRIBE_RANGE*/", kTranscribeRangeJs);
}

// Every folder of the user's in `home`, for the desktop's programs as a user starts them.
inline std::vector<std::string> user_environment(const fs::path& home) {
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_STATE_HOME=" + (home / "state").string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
          "PATH=/usr/bin:/bin",
          "TZ=UTC",
          "LANG=C.UTF-8",
          // Containers run the tests as root, where WebKit's sandbox cannot start.
          "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"};
}

// `user_environment`, with the bundle's resources in `resources` and the desktop's state in `home`.
inline std::vector<std::string> home_environment(const fs::path& home, const fs::path& resources) {
  std::vector<std::string> env = user_environment(home);
  env.push_back("VIDUZA_DAZO_RESOURCE_ROOT=" + resources.string());
  env.push_back("VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (home / "desktop-state").string());
  return env;
}

// The private runtime folder (XDG_RUNTIME_DIR) of `home`.
inline void make_runtime_dir(const fs::path& home) {
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
}

// One start of the window: `program` (the desktop program or its test build) under a virtual
// display and a private session bus, in `home`. With a `page` script, the script goes to
// `home`/page.js, the page's result to `home`/result.json and its marks beside it
// ("result.json.<name>"); its screenshots go to `screenshot` (further ones named after it).
// With a `driver`, the display runs that shell script instead, given the program and `args`
// as "$1".. ; the driver has `wait_mark NAME PID` (waits until the page makes mark NAME, true, or
// reports its result or process PID ends, false) and `set_mark NAME` (a mark the page waits for).
struct WindowStart {
  fs::path program;
  std::vector<std::string> env;
  fs::path home;
  std::string page{};
  fs::path screenshot{};
  std::string driver{};
  std::vector<std::string> args{};
  std::chrono::minutes limit{3};
  bool pass_api_keys = false;
  // Files in `home` whose text is added to the run's log (the driver's own logs).
  std::vector<std::string> logs{};
  // The virtual display's one screen ("<width>x<height>x<depth>").
  std::string screen = "1600x1200x24";
};

inline constexpr const char* kDriverPrelude =
    "set -u\n"
    "wait_mark() { while [ ! -e \"$ZOZOVEZOR_TEST_RESULT.$1\" ] && [ ! -e \"$ZOZOVEZOR_TEST_RESULT\" ] && "
    "kill -0 \"$2\" 2>/dev/null; do sleep 0.1; done; [ -e \"$ZOZOVEZOR_TEST_RESULT.$1\" ]; }\n"
    "set_mark() { : >\"$ZOZOVEZOR_TEST_RESULT.$1\"; }\n";

// The window of one WindowStart, running on a thread of the test from construction to `finish`;
// one still running when dropped is killed.
class Window {
 public:
  explicit Window(WindowStart start) : start_(std::move(start)) {
    std::vector<std::string> env = start_.env;
    if (!start_.page.empty()) {
      std::ofstream(start_.home / "page.js") << start_.page;
      env.push_back("ZOZOVEZOR_TEST_SCRIPT=" + (start_.home / "page.js").string());
      env.push_back("ZOZOVEZOR_TEST_RESULT=" + result_path().string());
    }
    if (!start_.screenshot.empty()) env.push_back("ZOZOVEZOR_TEST_SCREENSHOT=" + start_.screenshot.string());
    std::vector<std::string> argv{"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 " + start_.screen, "/usr/bin/dbus-run-session",
                                  "--"};
    if (!start_.driver.empty()) {
      std::ofstream(start_.home / "driver.sh") << kDriverPrelude << start_.driver;
      argv.insert(argv.end(), {"/bin/sh", (start_.home / "driver.sh").string()});
    }
    argv.push_back(start_.program.string());
    argv.insert(argv.end(), start_.args.begin(), start_.args.end());
    thread_ = std::thread([this, argv = std::move(argv), env = std::move(env)] {
      const Subprocess p{.argv = argv,
                         .env = env,
                         .working_dir = start_.home,
                         .time_limit = start_.limit,
                         .on_started = [this](int pid) { pid_.store(pid); },
                         .cancel = [this] { return dropped_.load(); },
                         .pass_api_keys = start_.pass_api_keys};
      auto r = p.run();
      if (r.ok()) {
        process_ = std::move(*r);
      } else {
        error_ = r.error().text;
      }
      done_.store(true);
    });
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    dropped_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // True once the window's process has started (or could not start).
  bool started() const { return test::eventually([&] { return pid_.load() > 0 || done(); }); }
  bool done() const { return done_.load(); }
  fs::path result_path() const { return start_.home / "result.json"; }
  fs::path mark_path(const std::string& name) const { return result_path().string() + "." + name; }
  bool marked(const std::string& name) const { return fs::exists(mark_path(name)); }
  // Waits until the page makes mark `name` (true), or the window ends or `limit` passes (false).
  bool wait_mark(const std::string& name, std::chrono::milliseconds limit = std::chrono::hours(1)) const {
    return test::eventually([&] { return marked(name) || done(); }, limit, std::chrono::milliseconds(100)) &&
           marked(name);
  }
  // A mark the page waits for.
  void mark(const std::string& name) const { std::ofstream(mark_path(name)) << "1"; }

  // Waits for the window's end. A window that could not run or ended with another status than 0,
  // and a page that left no result, a result that is not JSON or one that names a failure, are
  // test failures with their text, and answer nothing; otherwise the page's result (null without a page).
  std::optional<json::Value> finish() {
    if (thread_.joinable()) thread_.join();
    if (!error_.empty()) {
      ADD_FAILURE() << "the window could not run: " << error_;
      return std::nullopt;
    }
    if (!process_.succeeded()) {
      ADD_FAILURE() << "the window ended with " << process_.status_text() << (process_.timed_out ? " (time limit)" : "")
                    << "\n" << log();
      return std::nullopt;
    }
    if (start_.page.empty()) return json::Value();
    const std::string text = read(result_path());
    auto parsed = json::parse(text);
    if (!parsed.ok()) {
      ADD_FAILURE() << "the page left no result: " << (text.empty() ? "(none)" : text) << "\n" << log();
      return std::nullopt;
    }
    if (const json::Value* failure = parsed->find("failure"); failure != nullptr) {
      ADD_FAILURE() << "the page failed: " << (failure->is_string() ? *failure->as_string() : failure->to_compact())
                    << "\n" << parsed->to_pretty() << "\n" << log();
      return std::nullopt;
    }
    return std::move(parsed).value();
  }
  // The ended run (after `finish`).
  const SubprocessResult& process() const { return process_; }
  // Its output, then the text of its `logs`.
  std::string log() const {
    std::string text = process_.stdout_data + process_.stderr_data;
    for (const std::string& name : start_.logs) text += read(start_.home / name);
    return text;
  }

 private:
  WindowStart start_;
  std::thread thread_;
  std::atomic<int> pid_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> dropped_{false};
  SubprocessResult process_{};
  std::string error_;
};

// Runs the window of `start` to its end: Window::finish.
inline std::optional<json::Value> run_window(WindowStart start) { return Window(std::move(start)).finish(); }

// The folder the window tests keep their screenshots in, made when missing.
inline fs::path artefacts_dir() {
  const fs::path artefacts = fs::path(VD_BINARY_DIR) / "test-artifacts";
  fs::create_directories(artefacts);
  return artefacts;
}

// A temporary home whose bundle resources hold the engine, and the managed profile in it.
class WindowHome : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path(); }
  fs::path resources() const { return home() / "Resources"; }
  fs::path engine() const { return resources() / "viduza-dazo"; }
  fs::path profile() const { return home() / "data" / "zozovezor"; }

  virtual std::vector<std::string> environment() const { return home_environment(home(), resources()); }

  SubprocessResult run(std::vector<std::string> argv) {
    Subprocess p{.argv = std::move(argv), .env = environment(), .working_dir = home(), .time_limit = std::chrono::minutes(2)};
    auto r = p.run();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : SubprocessResult{};
  }
  void probe(const std::string& command, const std::string& args) {
    const auto r = run({VD_PROBE_BINARY, command, args});
    ASSERT_EQ(r.exit_code, 0) << command << ": " << r.stdout_data << r.stderr_data;
  }
  // A profile past its terms and setup that transcribes and writes in English.
  void english_profile() {
    probe("connection", "{}");
    probe("accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})");
    probe("save_initial_setup_state", R"({"answers":{"complete":true,"language":"en","retention_hours":24}})");
    auto settings = json::parse(read(profile() / "settings.json"));
    ASSERT_TRUE(settings.ok());
    json::Object object = *settings->as_object();
    object["transcription_language"] = json::Value("en");
    object["generation_language"] = json::Value("en");
    std::ofstream(profile() / "settings.json") << json::Value(std::move(object)).to_pretty();
  }

  test::TempDir dir_;
};

}  // namespace vd::shell_test
