// The conversation player in the real window when the sound server goes away: the window plays a
// saved conversation through a private PulseAudio server, the test kills that server (while it
// plays, or while it is paused) and starts it again on the same socket. The page goes on answering,
// the player shows its playback error instead of "Playing", and the next Play plays through the
// new server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "shell_window.hpp"
#include "support/pulse_server.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using vd::shell_test::read;
using vd::shell_test::replace_all;

constexpr const char* kWeekly = "20250115T090000_000+0900-4242-1";
constexpr const char* kOther = "20250119T130000_000+0900-4242-6";  // a conversation without audio

// Opens the conversation and plays it until its position moves. With PAUSE_FIRST false it marks
// "playing" (the test kills the sound server); with PAUSE_FIRST true it pauses first and marks
// "paused" (the test kills the server, starts it again and marks "restarted"), then presses Play.
// When the page loses its audio output, the window starts it again in a fresh web process, and
// this script runs again: what it found so far is kept in localStorage. The page that comes back
// must show the same conversation with the player's error at about the same position; the script
// marks "lost", presses Play until the position moves again, marks "replaying" and keeps playing a
// few seconds, so that the test can see the stream on the new server.
// Every wait is on the page's own progress. Their bounds only end a page that is stuck: on a
// machine busy with other work (the whole suite beside it) opening the conversation, the fresh
// page and each Play can take minutes.
constexpr const char* kPageScript = R"JS((async () => {
  const saved = JSON.parse(localStorage.getItem("playback-test") || "null");
  const out = saved || { errors: [], steps: [], loads: 0 };
  out.loads++;
  const keep = () => localStorage.setItem("playback-test", JSON.stringify(out));
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const patience = 6000;  // tries of 100 ms
  const until = async (test, tries = patience) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const shot = async (name) => { await settle(); return bridge.invoke("plugin:test|screenshot", { name }).then(() => true, (e) => String(e)); };
  const text = () => document.body.innerText;
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  const row = () => document.querySelector('[data-run="WEEKLY"]');
  const other = () => document.querySelector('[data-run="OTHER"]');
  const player = () => document.querySelector(".conversation-player");
  const play = () => player().querySelector("button[data-primary]");
  const status = () => player().querySelector(".player-status");
  const state = () => status().dataset.status;
  const position = () => Number(player().querySelector('input[aria-label="Playback position"]').value);
  const notice = () => { const n = player().querySelector('.player-notice[role="alert"]'); return n ? n.textContent : null; };
  // Presses Play and waits until the player plays and its position has moved `ms` past where it
  // started playing; false when it ends in an error or does not move.
  const playFor = async (ms) => {
    let left = false;
    play().click();
    const ended = () => { if (state() !== "error") left = true; return state() === "playing" || (left && state() === "error"); };
    if (!(await until(ended)) || state() !== "playing") return false;
    const from = position();
    return await until(() => state() === "playing" && position() >= from + ms);
  };
  const finish = async () => {
    localStorage.removeItem("playback-test");
    await bridge.invoke("plugin:test|done", { result: out });
  };
  try {
    if (!saved) {
      out.steps.push("open");
      if (!(await until(() => row() !== null))) throw new Error("no conversation listed: " + text().slice(0, 800));
      row().click();
      if (!(await until(() => player() !== null && play() !== null))) throw new Error("no player: " + text().slice(0, 800));

      out.steps.push("play");
      out.played = await playFor(1000);
      out.playingText = status().textContent;
      out.playingShot = await shot("playing");
      if (!out.played) throw new Error("no playback: " + state() + " " + notice());
      out.playedTo = position();
      if (!PAUSE_FIRST) {
        keep();
        await bridge.invoke("plugin:test|mark", { name: "playing" });
        // The sound server is gone now; the page is started again when the player sees it.
        await sleep(patience * 100);
        throw new Error("the page was not started again: " + state() + " " + notice());
      }
      out.steps.push("pause");
      play().click();
      out.paused = await until(() => state() === "paused");
      await bridge.invoke("plugin:test|mark", { name: "paused" });
      let restarted = false;
      for (let i = 0; i < patience && !restarted; i++) {
        restarted = await bridge.invoke("plugin:test|marked", { name: "restarted" });
        if (!restarted) await sleep(100);
      }
      out.restarted = restarted;
      // Another conversation and back: the paused player's output is let go on the way.
      out.steps.push("switch");
      other().click();
      out.switched = await until(() => other().getAttribute("aria-selected") === "true" && player() === null);
      row().click();
      out.switchedBack = await until(() => row().getAttribute("aria-selected") === "true" && player() !== null && play() !== null);
      keep();
    } else {
      out.steps.push("lost");
      out.reopened = await until(() => player() !== null && play() !== null && state() === "error");
      await bridge.invoke("plugin:test|mark", { name: "lost" });
      if (!out.reopened) throw new Error("no player error after the page came back: " + text().slice(0, 800));
      await settle();
      out.selected = row() !== null && row().getAttribute("aria-selected");
      out.errorText = status().textContent;
      out.errorNotice = notice();
      out.pressedLabel = play().textContent;
      out.errorPosition = position();
      out.errorShot = await shot("error");
    }

    out.steps.push("replay");
    keep();
    // The server is started again right after it was killed; a Play pressed before it answers
    // fails again and is pressed once more.
    out.replayAttempts = 0;
    out.replayed = false;
    while (!out.replayed && out.replayAttempts < 3) {
      out.replayAttempts++;
      out.replayed = await playFor(1000);
      if (!out.replayed) await sleep(2000);
    }
    out.replayText = status().textContent;
    out.replayNotice = notice();
    out.replayShot = await shot("replay");
    if (out.replayed) {
      await bridge.invoke("plugin:test|mark", { name: "replaying" });
      const from = position();
      out.replayKept = await until(() => state() === "playing" && position() >= from + 3000);
    }
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  await finish();
})();)JS";

std::string page_script(bool pause_first) {
  return replace_all(replace_all(replace_all(kPageScript, "WEEKLY", kWeekly), "OTHER", kOther), "PAUSE_FIRST",
                     pause_first ? "true" : "false");
}

class ShellPlayback : public vd::shell_test::WindowHome {
 protected:
  // The engine, an English profile and a saved conversation whose captures have audio (in the
  // profile's audio folder): a minute of tone for the microphone and for the application.
  void prepare_conversation() {
    fs::create_directories(resources());
    fs::create_symlink(VD_ENGINE_BINARY, engine());
    ASSERT_NO_FATAL_FAILURE(english_profile());
    const fs::path runs = profile() / "data" / "runs";
    fs::create_directories(runs);
    for (const char* id : {kWeekly, kOther}) {
      fs::copy(fs::path(VD_SOURCE_DIR) / "tests/e2e/fixtures/transcript_library/runs" / id, runs / id, fs::copy_options::recursive);
    }
    const fs::path audios = profile() / "audio" / "runs" / kWeekly / "sources";
    for (const fs::path& audio : {audios / "microphone/audios/capture-000001.opus",
                                  audios / "application-fba4e9f712056c8414e5892faa6f507f6be2d87ae79eced0cbf9e9e5d7634a51/audios/capture-000001.wav"}) {
      fs::create_directories(audio.parent_path());
      vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
                          "-ar", "48000", audio.string()});
      ASSERT_TRUE(fs::exists(audio)) << audio;
    }
    vd::shell_test::make_runtime_dir(home());
  }

  // The window's own limit ends only a window that is stuck, within the test's limit (30 minutes).
  static constexpr std::chrono::minutes kWindowLimit{25};
};

TEST_F(ShellPlayback, AfterTheSoundServerDiesThePlayerShowsAnErrorAndPlaysAgainOnTheNextPlay) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  auto server = vd::test::PulseServer::start();

  ASSERT_NO_FATAL_FAILURE(prepare_conversation());

  const fs::path artefacts = vd::shell_test::artefacts_dir();
  for (const char* name : {"playing", "error", "replay"}) fs::remove(artefacts / ("desktop-shell-playback-" + std::string(name) + ".png"));
  auto env = environment();
  env.push_back("PULSE_SERVER=" + server->server());
  // The window, with what the media controls say (on the window's session bus): the track while it
  // plays; once the page has come back with its error, the new page's track (a new track id) and
  // its state; and the state when it plays again.
  const std::string driver = "\"$1\" &\n"
                             "app=$!\n"
                             "track() { timeout 60 playerctl -p zozovezor metadata mpris:trackid 2>&1; }\n"
                             "if wait_mark playing $app; then\n"
                             "  before=$(track)\n"
                             "  if wait_mark lost $app; then\n"
                            // The gone page's track is withdrawn first (no track at all), then the page
                            // that came back publishes its own.
                             "    fresh() { t=$(track); [ \"$t\" != \"$before\" ] && [ \"${t#*/track/}\" != \"$t\" ]; }\n"
                             "    i=0; while ! fresh && [ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done\n"
                             "    fresh && echo new >mpris-track.txt\n"
                             "    timeout 60 playerctl -p zozovezor status >mpris-lost.txt 2>&1\n"
                             "  fi\n"
                             "  wait_mark replaying $app && timeout 60 playerctl -p zozovezor status >mpris-replaying.txt 2>&1\n"
                             "fi\n"
                             "wait $app\n";
  vd::shell_test::Window window({.program = VD_SELFTEST_BINARY,
                                 .env = env,
                                 .home = home(),
                                 .page = page_script(false),
                                 .screenshot = artefacts / "desktop-shell-playback.png",
                                 .driver = driver,
                                 .limit = kWindowLimit});

  // The window plays through this server: its stream is there while the page plays.
  const auto streams = [&] { return server->pactl({"list", "short", "sink-inputs"}).value_or(""); };
  std::string before_kill, after_restart;
  std::string restart_error;
  bool restarted = false;
  bool answered = false;  // the page went on after the server died
  if (window.wait_mark("playing")) {
    before_kill = streams();
    server->kill();
    restarted = server->restart(&restart_error);
    answered = window.wait_mark("lost");
    if (window.wait_mark("replaying")) after_restart = streams();
  }
  const auto result = window.finish();
  ASSERT_TRUE(window.marked("playing")) << "the window never played";
  EXPECT_TRUE(answered) << "the page stopped answering after the sound server died";
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());
  const auto field = [&](const char* name) { return r.find(name) != nullptr ? *r.find(name) : vd::json::Value(); };

  EXPECT_EQ(field("played").to_compact(), "true");
  EXPECT_EQ(field("playingText").to_compact(), R"("Playing")");
  EXPECT_FALSE(before_kill.empty()) << "no stream of the window on the sound server";
  EXPECT_TRUE(restarted) << restart_error;

  // The lost output is a playback error: the page came back once, on the same conversation at about
  // the same place, with no "Playing", and Play offered again.
  EXPECT_EQ(field("loads").to_compact(), "2");
  EXPECT_EQ(field("reopened").to_compact(), "true");
  EXPECT_EQ(field("selected").to_compact(), R"("true")");
  const auto number = [&](const char* name) -> double {
    const vd::json::Value v = field(name);
    if (v.as_u64() != nullptr) return static_cast<double>(*v.as_u64());
    if (v.as_f64() != nullptr) return *v.as_f64();
    ADD_FAILURE() << name << " is not a position";
    return 0;
  };
  EXPECT_GE(number("errorPosition"), number("playedTo"));
  EXPECT_EQ(field("errorText").to_compact(), R"("Playback error")");
  ASSERT_TRUE(field("errorNotice").is_string());
  EXPECT_NE(field("errorNotice").as_string()->find("Could not play audio. Use the play button to retry."), std::string::npos);
  EXPECT_NE(field("errorNotice").as_string()->find("Playback audio output stopped"), std::string::npos);
  EXPECT_EQ(field("pressedLabel").to_compact(), R"("Play")");
  // The media controls no longer say "Playing" for the page that is gone: the page that came back
  // holds them, paused, and they follow it when it plays.
  EXPECT_EQ(read(home() / "mpris-track.txt"), "new\n");
  EXPECT_EQ(read(home() / "mpris-lost.txt"), "Paused\n");
  EXPECT_EQ(read(home() / "mpris-replaying.txt"), "Playing\n");

  // The next Play builds a new output on the new server, and the position moves again.
  EXPECT_EQ(field("replayed").to_compact(), "true");
  EXPECT_EQ(field("replayText").to_compact(), R"("Playing")");
  EXPECT_EQ(field("replayKept").to_compact(), "true");
  EXPECT_FALSE(after_restart.empty()) << "no stream of the window on the restarted sound server";

  for (const char* name : {"playingShot", "errorShot", "replayShot"}) EXPECT_EQ(field(name).to_compact(), "true") << name;
}

// The sound server dies while the player is paused and comes back: the next Play plays through the
// new server (directly, or after the page was started again with the player's error), and the
// page goes on answering.
TEST_F(ShellPlayback, AfterTheSoundServerRestartsWhilePausedTheNextPlayPlaysThroughTheNewServer) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  auto server = vd::test::PulseServer::start();
  ASSERT_NO_FATAL_FAILURE(prepare_conversation());
  auto env = environment();
  env.push_back("PULSE_SERVER=" + server->server());
  const fs::path artefacts = vd::shell_test::artefacts_dir();
  vd::shell_test::Window window({.program = VD_SELFTEST_BINARY,
                                 .env = env,
                                 .home = home(),
                                 .page = page_script(true),
                                 .screenshot = artefacts / "desktop-shell-playback-paused.png",
                                 .limit = kWindowLimit});
  std::string after_restart, restart_error;
  bool restarted = false;
  if (window.wait_mark("paused")) {
    server->kill();
    restarted = server->restart(&restart_error);
    window.mark("restarted");
    if (window.wait_mark("replaying")) after_restart = server->pactl({"list", "short", "sink-inputs"}).value_or("");
  }
  const auto result = window.finish();
  ASSERT_TRUE(window.marked("paused")) << "the window never played and paused";
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());
  const auto field = [&](const char* name) { return r.find(name) != nullptr ? *r.find(name) : vd::json::Value(); };
  EXPECT_EQ(field("paused").to_compact(), "true");
  EXPECT_TRUE(restarted) << restart_error;
  EXPECT_EQ(field("restarted").to_compact(), "true");
  EXPECT_EQ(field("switched").to_compact(), "true");
  EXPECT_EQ(field("switchedBack").to_compact(), "true");
  EXPECT_EQ(field("replayed").to_compact(), "true");
  EXPECT_EQ(field("replayText").to_compact(), R"("Playing")");
  EXPECT_EQ(field("replayKept").to_compact(), "true");
  EXPECT_FALSE(after_restart.empty()) << "no stream of the window on the restarted sound server";
}

}  // namespace
