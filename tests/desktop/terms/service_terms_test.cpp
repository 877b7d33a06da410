// The service terms and first-run setup in a temporary state folder and a real managed profile:
// the gate through the setup states, editions replaced into the history, records that do not
// count, the first-run question, service links and the first-run answers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include "backend/setup/service_terms.hpp"
#include "backend/setup/terms_gate.hpp"
#include "common/file_lock.hpp"
#include "config/settings.hpp"
#include "diagnostics/report.hpp"
#include "desktop/settings/settings_fixture.hpp"
#include "support/fake_effects.hpp"
#include "support/fake_opener.hpp"

namespace {

namespace fs = std::filesystem;
namespace backend = desktop::backend;
namespace terms = desktop::backend::service_terms;

constexpr const char* kEdition = "2026-11-20";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class Terms : public vd::settings_test::Desktop {
 protected:
  Terms() { ctx_.opener = links_; }

  fs::path state() const { return ctx_.state_directory(); }
  fs::path acceptance_file() const { return state() / "service-terms.json"; }

  // A brand-new installation: the first-run record made before the profile exists.
  void fresh_install() {
    ASSERT_TRUE(terms::prepare_initial_diagnostics(state(), profile()).ok());
    managed();
  }

  std::string gate() {
    auto r = terms::current(ctx_);
    return r.ok() ? vd::json::to_compact(*r) : r.error().display();
  }

  vd::config::Settings settings() { return *vd::config::Settings::read(profile() / "settings.json"); }

  vd::test::FakeEffects effects_{1'760'000'000'123ULL};
  vd::platform::ScopedEffects scoped_{effects_};
  std::shared_ptr<desktop::test::FakeOpener> links_ = std::make_shared<desktop::test::FakeOpener>();
};

// Through every state of a new installation: question outstanding, then accepted once.
TEST_F(Terms, NewInstallationAnswersTheQuestionThenAcceptsOnce) {
  fresh_install();
  EXPECT_EQ(ok("initial_diagnostic_choice"), "true");
  EXPECT_EQ(gate(), "initial_diagnostics_required");
  EXPECT_EQ(ok("service_terms_acceptance"), "null");

  // The question must be answered with the acceptance; nothing is written without it.
  EXPECT_EQ(failure("accept_service_terms", R"({"version":"2026-11-20"})"), "initial_diagnostics_required");
  EXPECT_FALSE(fs::exists(acceptance_file()));

  const std::string accepted = R"({"version":"2026-11-20","acceptedAt":1760000000})";
  EXPECT_EQ(ok("accept_service_terms", R"({"version":"2026-11-20","diagnostics":true})"), accepted);
  EXPECT_EQ(read(acceptance_file()), accepted);
  EXPECT_EQ(mode_of(acceptance_file()), 0600u);
  EXPECT_TRUE(settings().diagnostics_enabled);
  EXPECT_EQ(settings().diagnostics_generation, 1u);
  ASSERT_EQ(events_->events.size(), 1u);
  EXPECT_EQ(events_->events[0], (std::pair<std::string, std::string>{"diagnostics-consent-changed", "1"}));
  EXPECT_EQ(ok("initial_diagnostic_choice"), "false");
  EXPECT_EQ(gate(), accepted);
  EXPECT_TRUE(backend::service_terms_current(ctx_).ok());

  // Again later: the stored acceptance stands, nothing is written and no consent is saved.
  effects_.advance_ms(60'000);
  const int writes = effects_.replacements();
  EXPECT_EQ(ok("accept_service_terms", R"({"version":"2026-11-20"})"), accepted);
  EXPECT_EQ(effects_.replacements(), writes);
  EXPECT_EQ(settings().diagnostics_generation, 1u);
  EXPECT_EQ(ok("service_terms_acceptance"), accepted);
}

// The acceptance that completes the setup starts what needs accepted terms, with the real engine:
// the profile's diagnostics (delivery and the crash report handler) and the calendar watcher.
TEST_F(Terms, TheAcceptanceThatCompletesTheSetupStartsTheAcceptedServices) {
  fresh_install();
  backend::Connection c = *ctx_.connection();
  c.cli_path = VD_ENGINE_BINARY;
  c.working_directory = profile().string();
  ctx_.set_connection(c);
  const bool diagnostics_unstarted = !vd::diagnostics::root().has_value();
  const auto terminate_before = std::get_terminate();
  const fs::path owner = state() / "calendar" / "watch-owner.json";

  // Refused: nothing starts.
  EXPECT_EQ(failure("accept_service_terms", R"({"version":"2026-11-20"})"), "initial_diagnostics_required");
  EXPECT_FALSE(fs::exists(state() / "calendar"));

  ok("accept_service_terms", R"({"version":"2026-11-20","diagnostics":true})");
  if (diagnostics_unstarted) {
    ASSERT_TRUE(vd::diagnostics::root().has_value());
    EXPECT_EQ(*vd::diagnostics::root(), profile());
    EXPECT_NE(std::get_terminate(), terminate_before) << "the crash report handler";
  }
  // The engine's watcher names itself in the calendar folder once it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(owner) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(owner));
  auto named = vd::json::parse(read(owner));
  ASSERT_TRUE(named.ok()) << read(owner);
  ASSERT_NE(named->find("pid"), nullptr) << read(owner);
  // Without credentials the watcher ends by itself; once it is gone its folder stays as it is.
  const auto pid = static_cast<pid_t>(*named->find("pid")->as_u64());
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(::kill(pid, 0), 0) << "the watcher still runs";

  // An acceptance after the setup was done starts nothing again: the launch would retire the
  // watcher and rewrite its folder's state before answering.
  fs::remove_all(state() / "calendar");
  ok("accept_service_terms", R"({"version":"2026-11-20"})");
  EXPECT_FALSE(fs::exists(state() / "calendar"));
}

// The stored edition is already accepted, but the question is still outstanding: the choice is
// saved while the acceptance stays as it was.
TEST_F(Terms, AcceptingTheStoredEditionStillSavesARequiredChoice) {
  fresh_install();
  write(acceptance_file(), R"({"version":"2026-11-20","acceptedAt":7})");
  EXPECT_EQ(gate(), "initial_diagnostics_required");
  EXPECT_EQ(ok("accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})"),
            R"({"version":"2026-11-20","acceptedAt":7})");
  EXPECT_FALSE(settings().diagnostics_enabled);
  EXPECT_EQ(settings().diagnostics_generation, 1u);
  EXPECT_EQ(gate(), R"({"version":"2026-11-20","acceptedAt":7})");
}

// An older edition asks again; its acceptance goes to the history once, never overwritten.
TEST_F(Terms, OlderEditionIsAskedAgainAndKeptInTheHistoryOnce) {
  managed();  // an installation from before: no first-run question
  const std::string old_first = R"({"version":"2025-01.a","acceptedAt":100})";
  write(acceptance_file(), old_first);
  EXPECT_EQ(gate(), "terms_acceptance_required");
  EXPECT_EQ(ok("service_terms_acceptance"), old_first);

  EXPECT_EQ(ok("accept_service_terms", R"({"version":"2026-11-20"})"),
            R"({"version":"2026-11-20","acceptedAt":1760000000})");
  const fs::path history = state() / "service-terms-history" / "acceptance-323032352d30312e61.json";
  EXPECT_EQ(read(history), old_first);
  EXPECT_EQ(mode_of(history), 0600u);
  EXPECT_EQ(mode_of(history.parent_path()), 0700u);

  // The same old edition replaced a second time: the first history entry stays.
  write(acceptance_file(), R"({"version":"2025-01.a","acceptedAt":200})");
  EXPECT_EQ(ok("accept_service_terms", R"({"version":"2026-11-20"})"),
            R"({"version":"2026-11-20","acceptedAt":1760000000})");
  EXPECT_EQ(read(history), old_first);
}

TEST_F(Terms, StoredRecordsThatDoNotCount) {
  managed();
  for (const char* text : {R"({"version":"2026-11-20","acceptedAt":0})", R"({"version":"","acceptedAt":5})",
                           R"({"version":"2026-11-20"})", "not json", ""}) {
    write(acceptance_file(), text);
    EXPECT_EQ(ok("service_terms_acceptance"), "null") << text;
    EXPECT_EQ(gate(), "terms_acceptance_required") << text;
  }
  // A record that cannot be read at all is reported, not taken for a missing one.
  fs::remove(acceptance_file());
  fs::create_directories(acceptance_file());
  EXPECT_NE(failure("service_terms_acceptance").find("service-terms.json"), std::string::npos);
  EXPECT_NE(gate(), "terms_acceptance_required");
}

TEST_F(Terms, AcceptanceRefusals) {
  managed();
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"version":"2025-01-01"})", "Terms edition is not available"},
      {R"({"version":""})", "Terms edition is not available"},
      {R"({"version":"2026-11-20\n"})", "Terms edition is not available"},
      {R"({"version":"2026-11-20","diagnostics":"yes"})", "invalid args `diagnostics`"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(failure("accept_service_terms", c.args).find(c.error), std::string::npos) << c.args;
  }
  effects_.set_wall_ms(0);
  EXPECT_EQ(failure("accept_service_terms", R"({"version":"2026-11-20"})"), "Invalid system clock");
  EXPECT_FALSE(fs::exists(acceptance_file()));

  // A failed write leaves the previous acceptance in force, the history untouched.
  effects_.set_wall_ms(1'760'000'000'000ULL);
  write(acceptance_file(), R"({"version":"2024","acceptedAt":1})");
  effects_.fail_replacements(ENOSPC);
  EXPECT_FALSE(call("accept_service_terms", R"({"version":"2026-11-20"})").ok());
  EXPECT_EQ(read(acceptance_file()), R"({"version":"2024","acceptedAt":1})");
}

// The first-run record: made once, eligible only for an installation with nothing before it.
TEST_F(Terms, FirstStartDecidesEligibilityOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& state, const fs::path& profile)> before;
    bool eligible;
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, true},
      {"empty state folder", [](const fs::path& s, const fs::path&) { fs::create_directories(s); }, true},
      {"profile holding only the state folder",
       [](const fs::path& s, const fs::path& p) { fs::create_directories(p / "desktop"); (void)s; }, true},
      {"earlier connection", [](const fs::path& s, const fs::path&) { write(s / "connection.json", "{}"); }, false},
      {"terms history", [](const fs::path& s, const fs::path&) { fs::create_directories(s / "service-terms-history"); },
       false},
      {"other state", [](const fs::path& s, const fs::path&) { write(s / "recorder.log", ""); }, false},
      {"profile data", [](const fs::path&, const fs::path& p) { write(p / "settings.json", "{}"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = home() / "cases" / c.name;
    const fs::path profile = root / "profile";
    const fs::path state = std::string(c.name) == "profile holding only the state folder" ? profile / "desktop"
                                                                                           : root / "state";
    c.before(state, profile);
    ASSERT_TRUE(terms::prepare_initial_diagnostics(state, profile).ok());
    const std::string record = read(state / "initial-diagnostics.json");
    const std::string e = c.eligible ? "true" : "false";
    EXPECT_EQ(record, R"({"profile":")" + profile.string() + R"(","eligible":)" + e + R"(,"initial_setup":)" + e + "}");
    EXPECT_EQ(*terms::setup_eligible(state, profile), c.eligible);
    EXPECT_FALSE(*terms::setup_eligible(state, root / "another"));
    // Later starts leave it as it is, whatever the folders hold by then.
    write(profile / "late.txt", "x");
    ASSERT_TRUE(terms::prepare_initial_diagnostics(state, profile).ok());
    EXPECT_EQ(read(state / "initial-diagnostics.json"), record);
  }
}

TEST_F(Terms, QuestionWithoutAManagedProfile) {
  EXPECT_EQ(failure("initial_diagnostic_choice"), "Connect the CLI to continue.");
  unmanaged();
  EXPECT_EQ(ok("initial_diagnostic_choice"), "false");
}

TEST_F(Terms, ServiceLinks) {
  managed();
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://zozovezor.app/terms", true},
      {"https://zozovezor.app/privacy?lang=ja#top", true},
      {terms::kSupportMailLink, true},
      // Links in a conversation's summary: any web page and any mail address.
      {"http://zozovezor.app/terms", true},
      {"https://example.com/a?b=1&c=%20d", true},
      {"mailto:someone@example.com", true},
      {"mailto:someone@example.com?subject=Hello%20there", true},
      {"https://user@zozovezor.app/", false},
      {"https://user:secret@zozovezor.app/", false},
      {"https://:secret@zozovezor.app/", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"javascript:alert(1)", false},
      {"zozovezor-app://localhost/index.html?about=1", false},
      {"zozovezor-prd://transcripts/run-1", false},
      {"HTTPS://example.com/", false},
      {"mailto:", false},
      {"mailto:a@example.com b", false},
      {"https://example.com/\n--new-window", false},
      {"https://example.com/\tx", false},
      {std::string("https://example.com/\0x", 22), false},
      {"https:zozovezor.app", false},
      {"https://", false},
      {"http:///path", false},
      {"--help", false},
  };
  for (const auto& c : cases) {
    links_->forget();
    const std::string args = "{\"url\":" + vd::json::Value(c.url).to_compact() + "}";
    if (c.opened) {
      EXPECT_EQ(ok("open_service_link", args), "null") << c.url;
      EXPECT_EQ(links_->links(), std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(failure("open_service_link", args), "Invalid service link") << c.url;
      EXPECT_TRUE(links_->links().empty()) << c.url;
    }
  }
  links_->link_result = vd::fail(backend::Error::invalid("Could not open service link"));
  EXPECT_EQ(failure("open_service_link", R"({"url":"https://zozovezor.app/"})"), "Could not open service link");
}

TEST_F(Terms, FirstRunAnswersUntilTheSetupCompletes) {
  fresh_install();
  EXPECT_EQ(ok("initial_setup_state"), "{}");
  EXPECT_EQ(failure("save_initial_setup_state", R"({"answers":[1]})"), "Initial setup is no longer pending");
  EXPECT_EQ(ok("save_initial_setup_state", R"({"answers":{"next":"sources","language":"en"}})"), "null");
  EXPECT_EQ(ok("initial_setup_state"), R"({"language":"en","next":"sources"})");
  EXPECT_EQ(mode_of(state() / "initial-setup.json"), 0600u);

  // Completing asks for the language and a retention the profile accepts; nothing is saved before.
  struct Case {
    const char* answers;
    const char* error;
  } refused[] = {
      {R"({"complete":true,"retention_hours":24})", "Missing language"},
      {R"({"complete":true,"language":1,"retention_hours":24})", "Missing language"},
      {R"({"complete":true,"language":"en"})", "Invalid CLI response: "},
      {R"({"complete":true,"language":"en","retention_hours":-1})", "Invalid CLI response: "},
      {R"({"complete":true,"language":"en","retention_hours":0})", "Recording retention must be 1\u2013720 hours"},
      {R"({"complete":true,"language":"en","retention_hours":721})", "Recording retention must be 1\u2013720 hours"},
  };
  for (const auto& c : refused) {
    EXPECT_NE(failure("save_initial_setup_state", std::string(R"({"answers":)") + c.answers + "}").find(c.error),
              std::string::npos)
        << c.answers;
  }
  // A running recorder holds its lock: the preferences cannot change under it.
  {
    fs::create_directories(settings().recording_root);
    bool busy = false;
    auto held = vd::FileLock::try_lock_exclusive(fs::path(settings().recording_root) / "recorder-runtime.lock", busy);
    ASSERT_TRUE(held.ok());
    EXPECT_NE(failure("save_initial_setup_state",
                      R"({"answers":{"complete":true,"language":"en","retention_hours":48}})")
                  .find("stop the recorder before initial setup"),
              std::string::npos);
  }
  EXPECT_EQ(ok("initial_setup_state"), R"({"language":"en","next":"sources"})");

  EXPECT_EQ(ok("save_initial_setup_state", R"({"answers":{"complete":true,"language":"en","retention_hours":720}})"),
            "null");
  EXPECT_EQ(settings().transcription_language, "en");
  EXPECT_EQ(settings().generation_language, vd::domain::Language::En);  // titles read "Untitled", not "無題"
  EXPECT_EQ(settings().recording_retention_hours, 720u);
  EXPECT_EQ(failure("save_initial_setup_state", R"({"answers":{"complete":false}})"),
            "Initial setup is no longer pending");
}

// "Detect automatically" names no language for titles and summaries: the stored one stays.
TEST_F(Terms, FirstRunAutomaticLanguageKeepsTheGenerationLanguage) {
  fresh_install();
  EXPECT_EQ(ok("save_initial_setup_state", R"({"answers":{"complete":true,"language":"auto","retention_hours":24}})"),
            "null");
  EXPECT_EQ(settings().transcription_language, "auto");
  EXPECT_EQ(settings().generation_language, vd::domain::Language::Ja);
}

TEST_F(Terms, FirstRunAnswersOnlyForTheFirstRunProfile) {
  unmanaged();
  EXPECT_EQ(ok("initial_setup_state"), "null");
  EXPECT_EQ(failure("save_initial_setup_state", R"({"answers":{}})"), "Initial setup is no longer pending");
  managed();  // no first-run record: an installation from before
  EXPECT_EQ(ok("initial_setup_state"), "null");
  ASSERT_TRUE(terms::prepare_initial_diagnostics(state(), home() / "elsewhere").ok());
  EXPECT_EQ(ok("initial_setup_state"), "null");
  // Unreadable answers are reported.
  fs::remove(state() / "initial-diagnostics.json");
  write(state() / "initial-diagnostics.json",
        R"({"profile":")" + profile().string() + R"(","eligible":true,"initial_setup":true})");
  write(state() / "initial-setup.json", "{");
  EXPECT_NE(failure("initial_setup_state").find("Invalid CLI response: "), std::string::npos);
}

}  // namespace
