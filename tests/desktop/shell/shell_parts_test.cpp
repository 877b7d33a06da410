// The shell's pure parts: finding embedded assets, the window icon, the content policy, the
// bridge's messages, the command table and its argument checks, and which window may call which of
// the shell's own commands.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "backend/core/table.hpp"
#include "common/json.hpp"
#include "config/settings.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/media_session.hpp"
#include "shell/page_crashes.hpp"
#include "shell/shell.hpp"
#include "shell/shell_windows.hpp"
#include "shell/single_instance.hpp"
#include "shell/states.hpp"
#include "shell/wiring.hpp"
#include "shell/worker_pool.hpp"
#include "support/fake_effects.hpp"
#include "support/temp_dir.hpp"

namespace desktop::shell {
namespace {

const std::uint8_t kNoBytes[1] = {0};
const Asset kFixture[] = {
    {"/index.html", kNoBytes, 0, 0},
    {"/assets/app.js", kNoBytes, 0, 0},
    {"/about.html", kNoBytes, 0, 0},
    {"/docs/index.html", kNoBytes, 0, 0},
    {"/a b.txt", kNoBytes, 0, 0},
};

TEST(AssetLookup, FindsKeysAndFallsBackToTheEntryDocument) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},   // trailing slash dropped
      {"/about", "/about.html"},               // ".html" added
      {"/docs", "/docs/index.html"},           // folder index
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},              // percent-decoded
      {"/settings", "/index.html"},            // the interface's own routes
      {"/assets/missing.js", "/index.html"},
      {"/%zz", "/index.html"},                 // a bad escape stays literal and finds nothing
  };
  for (const Case& c : cases) {
    const Asset* a = find_asset(kFixture, c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
  }
  EXPECT_EQ(find_asset(std::span<const Asset>(kFixture + 1, 1), "/nothing"), nullptr);
}

TEST(EmbeddedAssets, HoldTheBuiltInterfaceAndDecompressToTheirPlainSize) {
  const auto assets = embedded_assets();
  ASSERT_FALSE(assets.empty());
  std::size_t scripts = 0;
  for (const Asset& a : assets) {
    auto plain = decompress(a);
    ASSERT_TRUE(plain.has_value()) << a.key;
    EXPECT_EQ(plain->size(), a.plain_size) << a.key;
    if (a.key.ends_with(".js")) ++scripts;
  }
  EXPECT_GE(scripts, 1u);
  const Asset* entry = find_asset(assets, "/");
  ASSERT_NE(entry, nullptr);
  const std::string html = *decompress(*entry);
  EXPECT_NE(html.find("id=\"root\""), std::string::npos) << html;
  EXPECT_NE(html.find("<title>Zozovezor</title>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "the entry document has no inline script";

  // A damaged stream is refused rather than served short.
  Asset damaged = *entry;
  damaged.stored_size = entry->stored_size / 2;
  EXPECT_FALSE(decompress(damaged).has_value());
}

TEST(ContentPolicy, AllowsOwnOriginAndTheCommandBridgeOnly) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost; media-src 'self' blob:");
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/assets/x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/GeistMono.woff2"), "font/woff2");
  EXPECT_EQ(content_type("/blob"), "application/octet-stream");
}

TEST(ShellCommandPermissions, AboutWindowCannotOpenTheFilePanel) {
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "plugin:dialog|open", true},
      {"about", "plugin:dialog|open", false},
      {"main", "plugin:clipboard-manager|write_text", true},
      {"about", "plugin:clipboard-manager|write_text", true},
      {"about", "plugin:event|listen", true},
      {"about", "plugin:event|unlisten", true},
      {"main", "plugin:window|start_dragging", true},
      {"about", "plugin:window|start_dragging", false},
      {"main", "plugin:window|internal_toggle_maximize", true},
      {"about", "plugin:window|internal_toggle_maximize", true},
      {"main", "plugin:window|renew_web_process", true},
      {"about", "plugin:window|renew_web_process", false},
      {"main", "plugin:window|set_size", false},
      {"other", "plugin:event|listen", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_command_allowed(c.label, c.command), c.allowed) << c.label << " " << c.command;
}

TEST(TableCommandPermissions, AboutWindowReachesOnlyWhatItsViewUses) {
  for (const backend::Command& c : command_specs()) EXPECT_TRUE(table_command_allowed("main", c.name)) << c.name;
  for (const char* name : {"app_info", "close_about", "app_update_status", "apply_app_update", "report_diagnostic"}) {
    EXPECT_TRUE(table_command_allowed("about", name)) << name;
  }
  for (const char* name : {"delete_transcript", "connect", "save_api_key", "account_sign_in", "transcript_text"}) {
    EXPECT_FALSE(table_command_allowed("about", name)) << name;
  }
  EXPECT_FALSE(table_command_allowed("other", "app_info"));
  // Every name of the About list is a real row (a misspelt one would lock the view out).
  std::size_t about_rows = 0;
  for (const backend::Command& c : command_specs()) about_rows += table_command_allowed("about", c.name) ? 1 : 0;
  EXPECT_EQ(about_rows, 11u);
}

TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(find_command_spec("doctor"), nullptr);
  EXPECT_NE(find_command_spec("dismiss_conversation_candidate"), nullptr);
  for (const char* name : {"docto", "Doctor", "doctor ", "dismiss_conversation_candidatex", "", "plugin:event|listen",
                           "list_transcript"}) {
    EXPECT_EQ(find_command_spec(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(backend::unknown_command_message("nope_nope"), "Command nope_nope not found");
}

TEST(CommandTable, NamesAreUniqueSnakeCaseOfSixToThirtyBytes) {
  std::set<std::string_view> seen;
  for (const backend::Command& c : command_specs()) {
    EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 6u) << c.name;
    EXPECT_LE(c.name.size(), 30u) << c.name;
    EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << c.name;
  }
  EXPECT_EQ(seen.size(), 143u);
}

// Every body the backend has must be reachable: a row missing here would refuse it as unknown.
TEST(CommandTable, CoversEveryBackendCommand) {
  for (std::string_view name : backend::command_names()) {
    EXPECT_NE(find_command_spec(name), nullptr) << name << " has a body but no row";
  }
}

vd::json::Value parse(const char* text) { return *vd::json::parse(text); }

// A crashed page loads again; the third crash within a minute shows the message instead, and a
// reload from the message starts the count afresh.
TEST(PageCrashes, ReloadsUntilThreeCrashesWithinAMinuteThenShowsTheMessage) {
  using namespace std::chrono_literals;
  const auto reload = AfterCrash::reload;
  const auto message = AfterCrash::show_message;
  struct Crash {
    std::chrono::milliseconds at;
    AfterCrash after;
    bool reset_first = false;  // the person pressed the message's reload button before it
  };
  const struct {
    const char* name;
    std::vector<Crash> crashes;
    PageCrashes::Clock::duration window = PageCrashes::kWindow;
  } cases[] = {
      {"one crash", {{0ms, reload}}},
      {"two quickly", {{0ms, reload}, {100ms, reload}}},
      {"three quickly", {{0ms, reload}, {100ms, reload}, {200ms, message}}},
      {"three within the minute", {{0ms, reload}, {30s, reload}, {59'999ms, message}}},
      {"the first falls out of the minute", {{0ms, reload}, {30s, reload}, {60s, reload}, {61s, message}}},
      {"a crash a minute, for ever", {{0s, reload}, {60s, reload}, {120s, reload}, {180s, reload}, {240s, reload}}},
      {"after the message the count starts afresh",
       {{0ms, reload}, {1s, reload}, {2s, message}, {3s, reload}, {4s, reload}, {5s, message}}},
      {"a reload from the message starts afresh",
       {{0ms, reload}, {1s, reload}, {2s, message}, {3s, reload, true}, {4s, reload}, {5s, message}}},
      {"a reload between crashes forgets them", {{0ms, reload}, {1s, reload}, {2s, reload, true}, {3s, reload}}},
      {"a longer window given", {{0ms, reload}, {3min, reload}, {6min, message}}, 10min},
      {"a shorter window given", {{0ms, reload}, {10s, reload}, {20s, reload}}, 15s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageCrashes crashes(c.window);
    const auto start = PageCrashes::Clock::time_point{} + 1h;
    for (std::size_t i = 0; i < c.crashes.size(); ++i) {
      if (c.crashes[i].reset_first) crashes.reset();
      EXPECT_EQ(crashes.crashed(start + c.crashes[i].at), c.crashes[i].after) << "crash " << i;
    }
  }
}

TEST(BridgeMessage, ReadsTheNameAndArgumentsOrRefusesTheMessage) {
  struct Case {
    std::string text;
    const char* command;
    const char* args;
  } cases[] = {
      {R"({"c":"doctor","a":{"fix":true}})", "doctor", R"({"fix":true})"},
      {R"({"a":{"b":[1,-2,0.5]},"c":"x"})", "x", R"({"b":[1,-2,0.5]})"},
      {R"({"c":"connection"})", "connection", "{}"},
      {R"({"c":"connection","extra":1})", "connection", "{}"},
      {"not json", nullptr, nullptr},
      {R"(["c","doctor"])", nullptr, nullptr},
      {R"({"a":{}})", nullptr, nullptr},
      {R"({"c":1})", nullptr, nullptr},
      {R"({"c":"a","c":"b"})", nullptr, nullptr},
      {R"({"c":"a","a":{},"a":{}})", nullptr, nullptr},
      {R"({"c":"doctor"} x)", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto message = read_bridge_message(c.text);
    if (c.command == nullptr) {
      ASSERT_FALSE(message) << c.text;
      EXPECT_EQ(message.error(), "The command message is not valid") << c.text;
      continue;
    }
    ASSERT_TRUE(message) << c.text << ": " << message.error();
    EXPECT_EQ(message->command, c.command);
    EXPECT_EQ(message->args.to_compact(), c.args) << c.text;
  }
}

TEST(BridgeMessage, LongerThanTheLimitIsRefusedBeforeItIsRead) {
  std::string at_limit = R"({"c":"doctor","a":{"fix":true}})";
  at_limit.resize(kMaxMessageLength, ' ');
  auto read = read_bridge_message(at_limit);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->command, "doctor");
  auto over = read_bridge_message(at_limit + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kMessageTooLarge);
}

// The value tree merges a key given twice; the arguments as sent keep both, so the playback record
// read from them refuses the message, as its own reader does.
TEST(BridgeMessage, APlaybackRecordWithAKeyGivenTwiceIsRefused) {
  struct Case {
    const char* playback;
    const char* refusal;  // empty: read
  } cases[] = {
      {R"({"title":"A","duration":9,"position":1,"rate":1,"playing":true,"x":1})", ""},
      {R"({"title":"A","title":"B","duration":9,"position":1,"rate":1,"playing":true})", "duplicate field `title`"},
      {R"({"title":"A","duration":9,"position":1,"rate":1,"playing":true,"playing":false})", "duplicate field `playing`"},
      {R"({"title":"A","duration":9,"position":1,"rate":1,"playing":true,"x":1,"x":2})", "duplicate field `x`"},
  };
  for (const Case& c : cases) {
    auto message = read_bridge_message(std::string(R"({"c":"update_media_controls","a":{"session":"s","playback":)") +
                                       c.playback + "}}");
    ASSERT_TRUE(message) << c.playback;
    const auto& entries = std::get<vd::json::ContentMap>(message->sent.v);
    ASSERT_EQ(entries.size(), 2u);
    auto playback = vd::json::from_content<Playback>(entries[1].second);
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(playback) << c.playback;
    } else {
      ASSERT_FALSE(playback) << c.playback;
      EXPECT_NE(playback.error().message.find(c.refusal), std::string::npos) << playback.error().message;
    }
  }
}

// The main window's sizes: 1440 x 1024 of content, at least 960 x 720, with a 25-pixel menu bar.
TEST(WindowFit, KeepsTheSizeWhereItFitsAndShrinksToTheWorkAreaWhereNot) {
  struct Case {
    const char* name;
    Extent room;
    WindowFit fit;
  };
  const Extent content{1440, 1024}, minimum{960, 720}, parts{0, 25};
  const Case cases[] = {
      {"roomy screen", {1920, 1200}, {{1440, 1049}, {960, 745}}},
      {"exactly its size", {1440, 1049}, {{1440, 1049}, {960, 745}}},
      {"1280 x 800 less borders", {1270, 790}, {{1270, 790}, {960, 745}}},
      {"a panel takes the height", {1920, 1000}, {{1440, 1000}, {960, 745}}},
      {"smaller than the minimum", {800, 600}, {{800, 600}, {800, 600}}},
      {"no monitor known", {0, 0}, {{1440, 1049}, {960, 745}}},
      {"height only known", {0, 700}, {{1440, 700}, {960, 700}}},
  };
  for (const Case& c : cases) {
    const WindowFit fit = fit_window(content, minimum, parts, c.room);
    EXPECT_EQ(fit.size, c.fit.size) << c.name << ": " << fit.size.width << " x " << fit.size.height;
    EXPECT_EQ(fit.minimum, c.fit.minimum) << c.name << ": " << fit.minimum.width << " x " << fit.minimum.height;
  }
  // A window without a minimum keeps none.
  EXPECT_EQ(fit_window({460, 660}, {}, {}, {1280, 600}), (WindowFit{{460, 600}, {}}));
}

TEST(WindowIcon, ProgramCarriesA1024SquareRgbaImageScaledForWindowManagers) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, window_icon_png().data(), window_icon_png().size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 1024);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 1024);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(image), 4);
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(image), 8);
  g_object_unref(loader);

  std::vector<int> sizes;
  for (GList* l = window_icons(); l != nullptr; l = l->next) {
    auto* icon = GDK_PIXBUF(l->data);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    sizes.push_back(gdk_pixbuf_get_width(icon));
  }
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 32, 16}));
}

TEST(ArgumentCheck, RefusesMissingAndIllTypedKeysBeforeAnyBody) {
  struct Case {
    const char* command;
    const char* args;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"search_transcripts", R"({"query":"x"})", ""},
      {"search_transcripts", R"({"query":"x","speaker":null,"source":null,"runId":null})", ""},
      {"search_transcripts", R"({"query":"x","speaker":3})", "key speaker must be a string or null"},
      {"search_transcripts", R"({})", "missing required key query"},
      {"transcript_text", R"({"id":"r1","target":"summary"})", ""},  // unknown keys are ignored
      {"accept_service_terms", R"({"version":1})", "key version must be a string"},
      {"accept_service_terms", R"({"version":null})", "key version must be a string"},
      {"transcript_audio", R"({"id":"r","source":"microphone","captureIndex":0})", ""},
      {"transcript_audio", R"({"id":"r","source":"microphone","captureIndex":-1})", "key captureIndex must be an unsigned integer"},
      {"transcript_audio", R"({"id":"r","source":"microphone","captureIndex":1.5})", "key captureIndex must be an unsigned integer"},
      {"local_drafts", R"({"action":"retry","id":-4})", ""},
      {"local_drafts", R"({"action":"retry","id":18446744073709551615})", "key id must be an integer or null"},
      {"calendar_configure", R"({"selected":["a","b"]})", ""},
      {"calendar_configure", R"({"selected":["a",1]})", "key selected must be a list of strings"},
      {"save_initial_setup_state", R"({"answers":null})", ""},  // any JSON value, null included
      {"save_initial_setup_state", R"({})", "missing required key answers"},
      {"connect", R"({"connection":"x"})", "key connection must be an object"},
      {"doctor", R"({"fix":"yes"})", "key fix must be a boolean"},
      {"report_diagnostic", R"({"code":"c","frames":[],"generation":2})", ""},
      {"list_transcripts", R"([])", "the arguments must be an object"},
  };
  for (const Case& c : cases) {
    const backend::Command* spec = find_command_spec(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    const std::string refusal = backend::check_arguments(*spec, parse(c.args));
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(refusal, "") << c.command << " " << c.args;
    } else {
      EXPECT_EQ(refusal, std::string("Invalid arguments for command ") + c.command + ": " + c.refusal) << c.args;
    }
  }
}

TEST(StartStates, RegisteredOnceInOrder) {
  StateRegistry states;
  register_start_states(states);
  const std::vector<std::type_index> expected{typeid(Preparation), typeid(Updates), typeid(PendingLink),
                                              typeid(AccountLock), typeid(PasskeyFlowCancel)};
  EXPECT_EQ(states.order(), expected);
  EXPECT_DEATH(states.manage<PendingLink>(), "state registered twice");
}

// Calls never wait for one another: a body that blocks until a later call has run still ends.
TEST(WorkerPool, RunsCallsSideBySide) {
  std::promise<void> second_ran;
  std::promise<void> first_done;
  {
    WorkerPool pool;
    auto gate = second_ran.get_future().share();
    pool.submit([gate, &first_done] {
      if (gate.wait_for(std::chrono::seconds(30)) == std::future_status::ready) first_done.set_value();
    });
    pool.submit([&second_ran] { second_ran.set_value(); });
    EXPECT_EQ(first_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }  // the pool's end waits for running work
}

// The About item's language follows the profile's stored preference, read from the connected
// configuration as the engine reads it; anything else leaves it to the system's language.
TEST(DisplayPreference, ComesFromTheConnectedConfiguration) {
  vd::test::TempDir dir;
  // A managed profile's settings.json as the engine writes it, with the given preference.
  const auto settings_text = [&](std::optional<vd::domain::Language> language) {
    vd::config::Settings settings = vd::config::Settings::new_for(dir.path() / "profile");
    settings.display_language = language;
    return vd::json::to_compact(settings);
  };
  const std::string english = settings_text(vd::domain::Language::En);
  std::string upper = english;
  upper.replace(upper.find(R"("display_language":"en")"), 23, R"("display_language":"EN")");
  const std::string ja = settings_text(vd::domain::Language::Ja);
  const std::string unset = settings_text(std::nullopt);
  struct Case {
    const char* name;
    bool managed;
    const char* content;  // null: no such file
    std::optional<Language> expected;
  } cases[] = {
      {"managed-en", true, english.c_str(), Language::En},
      {"managed-ja", true, ja.c_str(), Language::Ja},
      {"managed-unset", true, unset.c_str(), std::nullopt},
      {"managed-upper", true, upper.c_str(), std::nullopt},
      {"managed-broken", true, "{", std::nullopt},
      {"managed-missing", true, nullptr, std::nullopt},
      {"dotenv", false, "A=1\nVIDUZA_DAZO_DISPLAY_LANGUAGE=en\n", Language::En},
      {"dotenv-quoted-last", false, "VIDUZA_DAZO_DISPLAY_LANGUAGE=en\nVIDUZA_DAZO_DISPLAY_LANGUAGE=\"ja\"\r\n", Language::Ja},
      {"dotenv-other-key", false, "XVIDUZA_DAZO_DISPLAY_LANGUAGE=en\n", std::nullopt},
      // Read as the engine reads the file: an exported key with a comment counts.
      {"dotenv-export-comment", false, "export VIDUZA_DAZO_DISPLAY_LANGUAGE=en # chosen\n", Language::En},
      {"dotenv-missing", false, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path config = dir.path() / c.name;
    if (c.content != nullptr) std::ofstream(config) << c.content;
    backend::Context ctx(dir.path() / "state", backend::Bundle{}, {});
    backend::Connection connection;
    connection.config_path = config.string();
    connection.managed = c.managed;
    ctx.set_connection(connection);
    EXPECT_EQ(profile_display_language(ctx), c.expected);
  }
  backend::Context unconnected(dir.path() / "state", backend::Bundle{}, {});
  EXPECT_EQ(profile_display_language(unconnected), std::nullopt);
}

// A later start waits for a running instance that holds the lock but does not listen yet, for
// 30 seconds of the effects' monotonic clock, then gives up.
TEST(SingleInstance, ForwardingWaitsOnTheEffectsClockWhileTheLockIsHeld) {
  vd::test::TempDir dir;
  std::string error;
  const auto lock = InstanceLock::take(dir.path(), error);
  ASSERT_TRUE(lock) << error;
  vd::test::FakeEffects effects;
  vd::platform::ScopedEffects scoped(effects);
  auto forwarded = std::async(std::launch::async, [&] {
    std::string why;
    const bool sent = forward_launch(dir.path(), {"zozovezor://open"}, why);
    return std::pair(sent, why);
  });
  EXPECT_EQ(forwarded.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  effects.advance_ms(29'000);
  EXPECT_EQ(forwarded.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  effects.advance_ms(1'000);
  // It looks at the clock every 100 ms of real time; far less than its 30 s of real waiting.
  ASSERT_EQ(forwarded.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [sent, why] = forwarded.get();
  EXPECT_FALSE(sent);
  EXPECT_TRUE(why.starts_with("could not reach the running Zozovezor: ")) << why;
}

}  // namespace
}  // namespace desktop::shell
