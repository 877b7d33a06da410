// The backend core against real processes: the engine environment of each kind of connection,
// the time limit that kills a hanging status read with its process group and spares all other
// work, both output streams drained together, a worker that fails, an in-process row that cannot start the
// engine, the byte-array writer and the connection record.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "backend/core/answer.hpp"
#include "backend/core/connection.hpp"
#include "backend/core/context.hpp"
#include "backend/core/runner.hpp"
#include "backend/session/opener.hpp"
#include "backend/core/table.hpp"
#include "support/eventually.hpp"
#include "support/fake_job_view.hpp"
#include "support/fake_login_item.hpp"
#include "support/fake_opener.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace desktop::backend;

class BackendCore : public ::testing::Test {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  Context context(std::vector<std::string> env = {}) { return Context(dir_.path() / "state", Bundle{}, std::move(env)); }

  static Connection connection_to(const fs::path& cli, bool managed) {
    Connection c;
    c.cli_path = cli.string();
    c.working_directory = "/";
    c.config_path = "/profile/settings.json";
    c.managed = managed;
    return c;
  }

  vd::test::TempDir dir_;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(BackendCore, ManagedEngineGetsAClearedEnvironmentWithTheSessionSocketsAndNoKeys) {
  const fs::path env_dump = script("env-engine", "printf '%s\\n' \"$@\"; echo ---; /usr/bin/env\n");
  Context ctx = context({"HOME=/home/u", "LANG=C.UTF-8", "XDG_RUNTIME_DIR=/run/user/1", "PULSE_SERVER=unix:/p",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/b", "OPENAI_API_KEY=secret", "OTHER=x",
                         "HF_TOKEN=hf-secret", "HUGGING_FACE_HUB_TOKEN=hub-secret",
                         "PATH=/opt/bin", "XDG_DATA_HOME=/home/u/data", "XDG_CONFIG_HOME=/home/u/config",
                         "XDG_CACHE_HOME=/home/u/cache", "XDG_STATE_HOME=/home/u/state",
                         "XDG_DATA_DIRS=/var/lib/flatpak/exports/share:/usr/share"});

  auto managed = run(ctx, connection_to(env_dump, true), {"transcript", "list"});
  ASSERT_TRUE(managed.ok()) << managed.error().display();
  EXPECT_EQ(managed->rfind("--config\n/profile/settings.json\ntranscript\nlist\n---\n", 0), 0u) << *managed;
  for (const char* line : {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/home/u", "LANG=C.UTF-8",
                           "XDG_RUNTIME_DIR=/run/user/1", "PULSE_SERVER=unix:/p", "DBUS_SESSION_BUS_ADDRESS=unix:path=/b",
                           // The user's folders, so the profile and runtime locks are the command line's.
                           "XDG_DATA_HOME=/home/u/data", "XDG_CONFIG_HOME=/home/u/config", "XDG_CACHE_HOME=/home/u/cache",
                           "XDG_STATE_HOME=/home/u/state",
                           // The session's data folders, where the application list finds Flatpak's entries.
                           "XDG_DATA_DIRS=/var/lib/flatpak/exports/share:/usr/share"}) {
    EXPECT_TRUE(has_line(*managed, line)) << line << " in\n" << *managed;
  }
  EXPECT_EQ(managed->find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(managed->find("TOKEN"), std::string::npos);
  EXPECT_EQ(managed->find("OTHER=x"), std::string::npos);

  auto unmanaged = run(ctx, connection_to(env_dump, false), {"config", "show"});
  ASSERT_TRUE(unmanaged.ok()) << unmanaged.error().display();
  EXPECT_EQ(unmanaged->rfind("--dotenv-path\n/profile/settings.json\nconfig\nshow\n---\n", 0), 0u) << *unmanaged;
  EXPECT_TRUE(has_line(*unmanaged, "OPENAI_API_KEY=secret")) << "a user's own engine sees the user's environment";
  EXPECT_TRUE(has_line(*unmanaged, "OTHER=x"));
}

TEST_F(BackendCore, AHangingStatusReadIsKilledWithItsChildrenAndReported) {
  const fs::path pid_file = dir_.path() / "child.pid";
  const fs::path hang = script("hanging-engine", "sleep 600 &\necho $! > '" + pid_file.string() +
                                                     "'\necho started >&2\nwait\n");
  Context ctx = context();
  ctx.query_time_limit = std::chrono::seconds(1);
  auto r = run(ctx, connection_to(hang, false), {"recorder", "status", "--json"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "CLI failed: the engine did not answer within 1 seconds and was stopped\nstarted");

  std::ifstream in(pid_file);
  pid_t child = 0;
  in >> child;
  ASSERT_GT(child, 0);
  // The engine's own child went with it (it may linger as a zombie until its new parent reaps it).
  EXPECT_TRUE(vd::test::eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, comm, state;
    return !(stat >> pid >> comm >> state) || state == "Z";
  }));
}

// Work that grows with the conversation (a summary of many model requests) is never stopped by
// the time limit of the status reads.
TEST_F(BackendCore, WorkRunsPastTheStatusReadLimit) {
  const fs::path slow = script("slow-engine", "sleep 2\necho saved\n");
  Context ctx = context();
  ctx.query_time_limit = std::chrono::milliseconds(200);
  auto r = run(ctx, connection_to(slow, false), {"transcript", "regenerate-summary", "--", "run-1"});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, "saved\n");
}

// Failures a person can act on: how the engine ended, which file, which folder, what to do.
TEST_F(BackendCore, EngineFailuresSayHowTheEngineEndedAndWhatToDo) {
  struct Case {
    const char* name;
    const char* body;
    bool managed;
    std::vector<std::string> shown;  // parts of the display text, in order
  };
  const std::vector<Case> cases{
      {"killed mid-query", "kill -9 $$\n", false,
       {"CLI failed: the engine stopped before it answered (signal: 9 (SIGKILL)). Try again;"}},
      {"silent failure", "exit 3\n", false, {"CLI failed: the engine stopped before it answered (exit status: 3)."}},
      {"read-only profile",
       "echo 'Storage operation failed: open lock file /data/p/x.lock: Read-only file system (os error 30)' >&2\nexit 1\n",
       true,
       {"CLI failed: Storage operation failed: open lock file /data/p/x.lock: Read-only file system (os error 30)\n",
        "read-only file system. Make that disk writable again", "Zozovezor keeps its data in /profile."}},
      {"full disk", "echo 'write /data/a: No space left on device' >&2\nexit 1\n", false,
       {"No space left on device\n", "is full. Free some space on it, then try again."}},
      // Any other failure stays the engine's own text.
      {"plain failure", "echo 'transcription run was not found' >&2\nexit 1\n", false,
       {"CLI failed: transcription run was not found\n"}},
  };
  for (const Case& c : cases) {
    Context ctx = context();
    auto r = run(ctx, connection_to(script("engine", c.body), c.managed), {"transcript", "list"});
    ASSERT_FALSE(r.ok()) << c.name;
    const std::string text = r.error().display();
    std::size_t at = 0;
    for (const std::string& part : c.shown) {
      const std::size_t found = text.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": \"" << part << "\" in\n" << text;
      if (found != std::string::npos) at = found + part.size();
    }
    if (std::string_view(c.name) == "plain failure") { EXPECT_EQ(text.find("Try again"), std::string::npos) << text; }
  }
}

// Linux starts no program with one argument of 128 KiB or more: such a value is refused with a
// text that says so, before anything starts.
TEST_F(BackendCore, AnArgumentTooLongForTheSystemIsRefusedBeforeStarting) {
  const fs::path marker = dir_.path() / "started";
  const fs::path engine = script("engine", "touch '" + marker.string() + "'\necho '{}'\n");
  Context ctx = context();
  auto fits = run(ctx, connection_to(engine, false), {"transcript", "search", "--", std::string(128 * 1024 - 1, 'a')});
  ASSERT_TRUE(fits.ok()) << fits.error().display();
  fs::remove(marker);

  auto refused = run(ctx, connection_to(engine, false), {"transcript", "search", "--", std::string(200 * 1024, 'a')});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "A value of 200 KiB is too long to hand to the engine (at most 127 KiB). Shorten it and try again.");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(BackendCore, BothOutputStreamsAreDrainedTogether) {
  // Two MiB on standard error before anything on standard output would block a reader of one pipe.
  const fs::path chatty = script("chatty-engine", "head -c 2097152 /dev/zero >&2\nhead -c 2097152 /dev/zero | tr '\\0' a\n");
  Context ctx = context();
  auto r = run(ctx, connection_to(chatty, false), {});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->size(), 2097152u);
}

TEST_F(BackendCore, AFailedWorkerIsADesktopTaskFailure) {
  auto thrown = blocking([]() -> Result<Answer> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().display(), "Desktop task failed: task panicked: boom");

  auto passed = blocking([]() -> Result<Answer> { return vd::fail(Error::invalid("Connect the CLI to continue.")); });
  EXPECT_EQ(passed.error().display(), "Connect the CLI to continue.");
}

// The road a row records is the road its body can take: an in-process body that reaches for the
// engine, on its own thread or a worker it waits for, is refused before anything starts; the same
// body in an engine row runs it. Outside a body (start-up) nothing is refused.
Result<Answer> asks_the_engine(Context& ctx, const vd::json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(out, run(ctx, c, {"config", "show"}));
  return Answer(vd::json::Value(out));
}

Result<Answer> asks_the_engine_from_a_worker(Context& ctx, const vd::json::Value& a) {
  return blocking([&] { return asks_the_engine(ctx, a); });
}

TEST_F(BackendCore, AnInProcessRowStartsNoEngine) {
  const fs::path engine = script("engine", "echo started >> \"$(dirname \"$0\")/started\"\nprintf answered\n");
  Context ctx = context();
  ctx.set_connection(connection_to(engine, false));
  struct Case {
    Command row;
    std::string answer;  // the display text of the refusal, or the answer
    bool started;
  } cases[] = {
      {in_process({"planted_read", asks_the_engine}),
       "Desktop task failed: planted_read runs in process and starts no engine", false},
      {in_process({"planted_worker_read", asks_the_engine_from_a_worker}),
       "Desktop task failed: planted_worker_read runs in process and starts no engine", false},
      {{"planted_engine_read", asks_the_engine}, R"("answered")", true},
  };
  for (const Case& c : cases) {
    fs::remove(dir_.path() / "started");
    auto r = dispatch(ctx, c.row, vd::json::Value(vd::json::Object{}));
    EXPECT_EQ(r.ok() ? r->to_compact() : r.error().display(), c.answer) << c.row.name;
    EXPECT_EQ(fs::exists(dir_.path() / "started"), c.started) << c.row.name;
  }
  EXPECT_EQ(running_command(), nullptr);
  auto outside = run(ctx, connection_to(engine, false), {"config", "show"});
  EXPECT_TRUE(outside.ok());
}

TEST(ByteArrayAnswer, EveryByteValueReadsBack) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37));
  const std::string text = Answer::bytes(bytes).to_compact();
  auto parsed = vd::json::parse(text);
  ASSERT_TRUE(parsed.ok()) << text.substr(0, 80);
  ASSERT_EQ(parsed->as_array()->size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(*(*parsed->as_array())[i].as_u64(), bytes[i]);
  EXPECT_EQ(Answer::bytes({}).to_compact(), "[]");
  EXPECT_EQ(Answer::bytes({0, 9, 10, 99, 100, 255}).to_compact(), "[0,9,10,99,100,255]");

  // Streamed in pieces, the text is the same, across piece boundaries too.
  vd::test::TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200000}}) {
    std::vector<std::uint8_t> many(size);
    for (std::size_t i = 0; i < size; ++i) many[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const fs::path file = dir.path() / "answer.json";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Answer::bytes(many).write_to(fd));
    ::close(fd);
    std::ifstream in(file, std::ios::binary);
    const std::string streamed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(streamed, Answer::bytes(many).to_compact()) << size;
  }
}

TEST(ConnectionRecord, ReadFormAndWrittenForm) {
  auto dotenv = read_connection_text(R"({"cli_path":"/a/engine","dotenv_path":"/a/.env","extra":1})");
  ASSERT_TRUE(dotenv.ok()) << dotenv.error().message;
  EXPECT_FALSE(dotenv->managed);
  EXPECT_EQ(dotenv->config_path, "/a/.env");

  for (const char* bad : {R"({"cli_path":"/a","config_path":"/b","dotenv_path":"/c"})", R"({"config_path":"/b"})",
                          R"({"cli_path":"/a","config_path":"/b","managed":null})",
                          R"({"cli_path":"/a","config_path":"/b","cli_path":"/c"})"}) {
    EXPECT_FALSE(read_connection_text(bad).ok()) << bad;
  }

  Connection c = *dotenv;
  c.working_directory = "/work";
  c.recording_execution_root = "/snapshot";
  EXPECT_EQ(connection_compact(c),
            R"({"managed":false,"recording_reference_root":null,"cli_path":"/a/engine","dependency_directory":null,"config_path":"/a/.env"})");
}

TEST(ConnectionRecord, CompletionRules) {
  Connection stored;
  stored.cli_path = "/a/engine";
  stored.config_path = "/a/.env";
  auto done = resolve_connection(stored, "/state/execution", std::nullopt);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->dependency_directory, "/a");
  EXPECT_EQ(done->working_directory, "/state/execution");

  Connection legacy = stored;
  legacy.config_path.clear();
  legacy.working_directory = "/legacy";
  done = resolve_connection(legacy, "/state/execution", std::string("dev.env"));
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->config_path, "/legacy/dev.env");
  EXPECT_EQ(done->dependency_directory, "/legacy");

  legacy.working_directory = "relative";
  EXPECT_EQ(resolve_connection(legacy, "/x", std::nullopt).error().display(), "Legacy working directory must be absolute.");

  Connection requested = stored;
  requested.managed = true;
  requested.recording_reference_root = "/refs";
  requested.dependency_directory = "/elsewhere";
  Connection current = *resolve_connection(stored, "/x", std::nullopt);
  current.dependency_directory = "/kept";
  auto reconnected = resolve_reconnection(requested, current, "/x");
  ASSERT_TRUE(reconnected.ok());
  EXPECT_FALSE(reconnected->managed);
  EXPECT_FALSE(reconnected->recording_reference_root);
  EXPECT_EQ(reconnected->dependency_directory, "/kept") << "same configuration keeps the current resources";
}

}  // namespace

namespace {

// Bodies run with the providers a test hands in.
class BackendProviders : public BackendCore {
 protected:
  Result<Answer> call(Context& ctx, std::string_view name, const std::string& args) {
    const Command* command = find_command(name);
    EXPECT_NE(command, nullptr) << name;
    return dispatch(ctx, *command, *vd::json::parse(args));
  }
};

TEST_F(BackendProviders, ConnectWaitsForJobsAndTheLoginItem) {
  const fs::path engine = script("engine", "echo '{}'\n");
  Context ctx = context();
  auto jobs = std::make_shared<desktop::test::FakeJobs>();
  auto login = std::make_shared<desktop::test::FakeLoginItem>();
  ctx.jobs = jobs;
  ctx.login_item = login;
  const fs::path dotenv = dir_.path() / "dev.env";
  std::ofstream(dotenv) << "X=1\n";
  const std::string request =
      R"({"connection":{"cli_path":")" + engine.string() + R"(","config_path":")" + dotenv.string() + "\"}}";

  jobs->running = true;
  EXPECT_EQ(call(ctx, "connect", request).error().display(),
            "Wait for the active transcription before changing the connection.");
  EXPECT_EQ(login->asked, 0) << "refused before the login item is asked";

  jobs->running = false;
  login->current = LoginItem::Status::RequiresApproval;
  EXPECT_EQ(call(ctx, "connect", request).error().display(),
            "接続先を変更する前に、設定の「ログイン時の録音」で自動起動を無効にしてください。");
  EXPECT_FALSE(ctx.connection());

  login->current = LoginItem::Status::NotRegistered;
  auto connected = call(ctx, "connect", request);
  ASSERT_TRUE(connected.ok()) << connected.error().display();
  ASSERT_TRUE(ctx.connection());
  EXPECT_EQ(ctx.connection()->cli_path, engine.string());
  EXPECT_EQ(ctx.connection()->config_path, dotenv.string());
  EXPECT_EQ(ctx.connection()->working_directory, (dir_.path() / "state/execution").string());
}

TEST_F(BackendProviders, AudioFileActionsGoThroughTheOpener) {
  const fs::path file = dir_.path() / "capture.wav";
  std::ofstream(file) << "RIFF";
  const fs::path engine = script("engine", "echo '{\"audio_files\":[{\"source\":\"file\",\"capture_index\":0,\"path\":\"" +
                                               file.string() + "\"}]}'\n");
  Context ctx = context();
  auto opener = std::make_shared<desktop::test::FakeOpener>();
  opener->reveal_result = vd::fail(Error::cli("no file manager\n"));
  ctx.opener = opener;
  ctx.set_connection(connection_to(engine, false));
  auto args = [](const char* action) {
    return std::string(R"({"id":"run-1","target":{"kind":"original","source":"file","capture_index":0},"action":")") +
           action + "\"}";
  };
  EXPECT_EQ(call(ctx, "audio_file_action", args("copy"))->to_compact(), "\"" + file.string() + "\"");
  EXPECT_TRUE(opener->calls().empty());
  EXPECT_EQ(call(ctx, "audio_file_action", args("open"))->to_compact(), "\"" + file.string() + "\"");
  EXPECT_EQ(call(ctx, "audio_file_action", args("reveal")).error().display(), "CLI failed: no file manager\n");
  EXPECT_EQ(opener->calls(), (std::vector<std::string>{"open " + file.string(), "reveal " + file.string()}));
  EXPECT_EQ(call(ctx, "audio_file_action", args("delete")).error().display(),
            "invalid args `action`: expected one of `copy`, `open`, `reveal`");
}

// Which commands have a time limit, seen from the interface: against an engine that takes two
// seconds for everything but the recording folder, with a limit of a fifth of that. The quick
// status reads that the interface polls are stopped; every other command waits for its work.
TEST_F(BackendProviders, OnlyPolledStatusReadsHaveATimeLimit) {
  const fs::path engine = script("slow-engine",
                                 "case \"$*\" in\n"
                                 "  *\"sources location\"*) echo '{\"recording_root\":\"/recordings\"}' ;;\n"
                                 "  *) sleep 2; echo '{}' ;;\n"
                                 "esac\n");
  Context ctx = context();
  ctx.query_time_limit = std::chrono::milliseconds(400);
  ctx.set_connection(connection_to(engine, false));
  struct Case {
    const char* command;
    const char* args;
    bool limited;
  };
  const Case cases[] = {
      {"recorder_control", R"({"action":"status"})", true},
      {"local_drafts", R"({"action":"status"})", true},
      {"local_drafts", R"({"action":"list","startMs":0,"endMs":1})", true},
      {"list_transcripts", "{}", true},
      {"recording_storage", "{}", true},
      {"delete_transcript", R"({"id":"run-1"})", false},
      {"recording_waveforms", R"({"startMs":0,"endMs":86400000,"sources":["microphone"]})", false},
      {"speaker_summary", R"({"id":"p","action":"show"})", false},
      {"registered_relabel_plan", R"({"runId":"run-1","target":{"source":"microphone","speaker_id":"alice"}})", false},
      {"correct_speaker",
       R"({"id":"run-1","correction":{"source":"microphone","start_ms":0,"end_ms":1,"previous_speaker_id":"a",)"
       R"("speaker_id":"b"}})",
       false},
  };
  for (const Case& c : cases) {
    auto r = call(ctx, c.command, c.args);
    if (c.limited) {
      ASSERT_FALSE(r.ok()) << c.command << " " << c.args;
      EXPECT_EQ(r.error().display().rfind("CLI failed: the engine did not answer within 0 seconds", 0), 0u)
          << c.command << ": " << r.error().display();
    } else {
      EXPECT_TRUE(r.ok()) << c.command << " " << c.args << ": " << r.error().display();
    }
  }
}

// A link opens in a handler that is left running: xdg-open, where it knows no desktop, runs the
// browser in the foreground and lives as long as it does. This fake handler outlives the minute
// after which openers used to be killed, and says so at the end; the opening itself returns at
// once, and the handler is never our child.
TEST_F(BackendCore, ALinkHandlerIsLeftRunning) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const fs::path out = dir_.path() / "handler";
  fs::create_directories(out);
  script("bin/xdg-open", "echo $$ > '" + (out / "pid").string() + "'\nprintf '%s\\n' \"$@\" > '" +
                             (out / "args").string() + "'\nenv > '" + (out / "env").string() +
                             "'\nwhile [ ! -e '" + (out / "release").string() + "' ]; do sleep 0.05; done\necho alive > '" +
                             (out / "alive").string() + "'\n");
  Context ctx = context({"PATH=" + bin.string() + ":/usr/bin:/bin", "OPENAI_API_KEY=secret", "HF_TOKEN=hf-secret",
                         "HUGGING_FACE_HUB_TOKEN=hub-secret"});
  auto opened = system_opener(ctx)->open_link("https://example.com/sign-in?state=a b");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_FALSE(fs::exists(out / "alive")) << "returned only when the handler had ended";

  ASSERT_TRUE(vd::test::eventually([&] { return fs::exists(out / "args") && fs::exists(out / "env"); }));
  pid_t handler = 0;
  std::ifstream(out / "pid") >> handler;
  ASSERT_GT(handler, 0);
  std::ifstream status("/proc/" + std::to_string(handler) + "/status");
  std::string line;
  while (std::getline(status, line) && line.rfind("PPid:", 0) != 0) {
  }
  EXPECT_NE(line, "PPid:\t" + std::to_string(::getpid())) << "the handler is not a child of ours";
  EXPECT_EQ(slurp(out / "args"), "https://example.com/sign-in?state=a b\n");
  EXPECT_EQ(slurp(out / "env").find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(slurp(out / "env").find("TOKEN"), std::string::npos);
  // The handler outlives the call and runs to its own end.
  std::ofstream(out / "release") << "";
  EXPECT_TRUE(vd::test::eventually([&] { return fs::exists(out / "alive"); }, std::chrono::minutes(1)))
      << "the handler was stopped";
}

TEST_F(BackendCore, AnOpenerThatCannotStartIsAFailure) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  Context none = context({"PATH=" + bin.string()});
  auto missing = system_opener(none)->open_link("https://example.com/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "neither xdg-open nor gio is installed");

  // Executable, but its interpreter does not exist: the start itself fails.
  const fs::path broken = bin / "xdg-open";
  std::ofstream(broken) << "#!/nonexistent/interpreter\n";
  ::chmod(broken.c_str(), 0755);
  auto failed = system_opener(none)->open_link("mailto:support@example.com");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "cannot start " + broken.string() + ": No such file or directory");

  EXPECT_EQ(system_opener(none)->open_link("file:///etc/passwd").error().display(), "Invalid service link");
}

TEST(FileUri, PercentEncodesAllButPlainCharacters) {
  EXPECT_EQ(file_uri("/home/u/a b/ä'.wav"), "file:///home/u/a%20b/%C3%A4%27.wav");
}

}  // namespace
