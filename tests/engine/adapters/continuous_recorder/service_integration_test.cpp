#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "adapters/recorder_state/recorder_state.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/file_lock.hpp"
#include "engine/adapters/continuous_recorder/service_fixture.hpp"

namespace vd::test {
namespace {

using adapters::send_recorder_control;
using domain::RecorderControlCommand;
using domain::RecorderControlResponse;
using domain::RecorderRunState;
using domain::RecordingSource;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

RecorderControlResponse accepted(RecorderControlCommand c) {
  return RecorderControlResponse{RecorderControlResponse::Accepted{c}};
}

void save_sources(const std::filesystem::path& root, std::vector<domain::RegisteredRecordingSource> entries) {
  adapters::FileRecordingSourcesStore store(root / "sources.json");
  auto current = store.load();
  ASSERT_TRUE(current.ok());
  domain::RecordingSources next;
  next.sources = std::move(entries);
  ASSERT_TRUE(store.save(current->revision, next).ok());
}

TEST(RecorderService, StartsWithoutSourcesAndStopsOnShutdownLeavingNoSocket) {
  TempDir tmp;
  const auto root = tmp / "rec";
  auto fakes = std::make_shared<FakeWorkers>();
  RunningService service(root, fakes);
  ASSERT_TRUE(service.wait_ready());

  const auto status = service.status();
  EXPECT_EQ(status.state, RecorderRunState::Starting);
  EXPECT_TRUE(status.sources.empty());
  EXPECT_EQ(status.configuration.applied_revision, 0u);
  EXPECT_GT(status.configuration.applied_at_unix_ms, 0u);
  EXPECT_EQ(status.process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(status.recording_root, root.string());
  EXPECT_EQ(status.retention_hours, 72u);
  EXPECT_EQ(status.max_bytes, 1ull << 30);

  // Everything recorded stays private to the user.
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "index.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(root / "recorder.sock"), 0600u);

  EXPECT_EQ(service.send(RecorderControlCommand::Shutdown), accepted(RecorderControlCommand::Shutdown));
  auto result = service.finish();
  EXPECT_TRUE(result.ok()) << result.error().text();
  EXPECT_FALSE(std::filesystem::exists(root / "recorder.sock"));
  bool busy = true;
  auto lock = FileLock::try_lock_exclusive(root / "recorder-runtime.lock", busy);
  ASSERT_TRUE(lock.ok());
  EXPECT_FALSE(busy);
}

TEST(RecorderService, ASecondServiceOnTheRootFailsBeforeTouchingTheSocket) {
  TempDir tmp;
  const auto root = tmp / "rec";
  RunningService first(root, std::make_shared<FakeWorkers>());
  ASSERT_TRUE(first.wait_ready());
  struct stat before{};
  ASSERT_EQ(::stat((root / "recorder.sock").c_str(), &before), 0);

  adapters::ContinuousRecorderService second{{root, std::chrono::duration<std::uint64_t>(3600), 1},
                                             diagnostics::LineLogger::standard_error(false),
                                             {},
                                             fake_worker_body(std::make_shared<FakeWorkers>())};
  auto result = std::move(second).run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "recorder state failed: another recorder holds this profile: Resource temporarily unavailable (pid " + std::to_string(::getpid()) + ")");
  struct stat after{};
  ASSERT_EQ(::stat((root / "recorder.sock").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(first.status().configuration.applied_at_unix_ms > 0);
}

TEST(RecorderService, ZeroDurationsFailBeforeAnythingIsCreated) {
  TempDir tmp;
  for (auto settings : {adapters::WorkerSettings{std::chrono::milliseconds(0), std::chrono::milliseconds(5), false},
                        adapters::WorkerSettings{std::chrono::milliseconds(5), std::chrono::milliseconds(0), false}}) {
    adapters::ContinuousRecorderService service{{tmp / "rec", std::chrono::duration<std::uint64_t>(3600), 1},
                                                diagnostics::LineLogger::standard_error(false),
                                                settings,
                                                fake_worker_body(std::make_shared<FakeWorkers>())};
    auto result = std::move(service).run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "recorder durations must be positive");
    EXPECT_FALSE(std::filesystem::exists(tmp / "rec"));
  }
}

TEST(RecorderService, AStaleSocketIsReplacedAndALiveListenerRefused) {
  TempDir tmp;
  const auto root = tmp / "rec";
  std::filesystem::create_directories(root);
  const auto sock = root / "recorder.sock";
  // A socket file whose listener is gone.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  {
    RunningService service(root, std::make_shared<FakeWorkers>());
    ASSERT_TRUE(service.wait_ready());
  }
  // A live listener that is not a recorder holding the lock.
  auto listener = adapters::bind_control_socket(root);
  ASSERT_TRUE(listener.ok());
  auto again = adapters::bind_control_socket(root);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(),
            "failed to bind recorder control socket " + sock.string() + ": another recorder is already listening");
}

TEST(RecorderService, ReconcilesWorkersWithTheEnabledSources) {
  TempDir tmp;
  const auto root = tmp / "rec";
  std::filesystem::create_directories(root);
  const auto mic = RecordingSource::microphone();
  const auto app = RecordingSource::application("org.example.Player");
  save_sources(root, {registered(mic, "Microphone", true), registered(app, "Player", true)});
  auto fakes = std::make_shared<FakeWorkers>();
  RunningService service(root, fakes);
  ASSERT_TRUE(service.wait_ready());

  ASSERT_TRUE(eventually([&] { return service.status().state == RecorderRunState::Active; }));
  auto status = service.status();
  ASSERT_EQ(status.sources.size(), 2u);
  EXPECT_EQ(status.sources[0].source, mic);
  EXPECT_EQ(status.sources[1].source, app);
  EXPECT_EQ(status.configuration.applied_revision, 1u);

  // Disabling one source: only its worker is stopped and its entry removed after apply.
  save_sources(root, {registered(mic, "Microphone", true), registered(app, "Player", false)});
  status = service.status();
  EXPECT_EQ(status.configuration.saved_revision, 2u);  // read afresh, before apply
  EXPECT_EQ(status.configuration.applied_revision, 1u);
  EXPECT_EQ(service.send(RecorderControlCommand::ApplySources), accepted(RecorderControlCommand::ApplySources));
  ASSERT_TRUE(eventually([&] { return service.status().sources.size() == 1; }));
  status = service.status();
  EXPECT_EQ(status.sources[0].source, mic);
  EXPECT_EQ(status.configuration.applied_revision, 2u);
  EXPECT_EQ(fakes->stops_of(app), 1);
  EXPECT_EQ(fakes->stops_of(mic), 0);
  EXPECT_EQ(fakes->starts_of(mic), 1);

  // An invalid file keeps the workers and shows the error until a valid one is loaded.
  {
    std::ofstream out(root / "sources.json", std::ios::trunc);
    out << R"({"version":1,"revision":3,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"A","enabled":true},)"
        << R"({"source":{"source":"microphone"},"display_name":"B","enabled":true}]})";
  }
  EXPECT_EQ(service.status().configuration.error, "each recording source may be registered only once");
  service.send(RecorderControlCommand::ApplySources);
  ASSERT_TRUE(eventually([&] { return service.status().configuration.applied_revision == 2u; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  status = service.status();
  EXPECT_EQ(status.configuration.applied_revision, 2u);
  EXPECT_EQ(status.configuration.error, "each recording source may be registered only once");
  EXPECT_EQ(status.sources.size(), 1u);
  EXPECT_EQ(fakes->stops_of(mic), 0);

  EXPECT_EQ(service.send(RecorderControlCommand::Shutdown), accepted(RecorderControlCommand::Shutdown));
  EXPECT_TRUE(service.finish().ok());
  EXPECT_EQ(fakes->stops_of(mic), 1);
}

TEST(RecorderService, AWorkerThatEndsOnItsOwnIsAnErrorAndRestartedAfterTheRetryDelay) {
  TempDir tmp;
  const auto root = tmp / "rec";
  std::filesystem::create_directories(root);
  const auto mic = RecordingSource::microphone();
  save_sources(root, {registered(mic, "Microphone", true)});
  auto fakes = std::make_shared<FakeWorkers>();
  fakes->end_at_once = true;
  RunningService service(root, fakes);
  ASSERT_TRUE(service.wait_ready());
  ASSERT_TRUE(eventually([&] {
    auto s = service.status();
    return s.sources.size() == 1 &&
           s.sources[0].state == domain::RecorderSourceState{domain::RecorderSourceState::Error{"worker stopped unexpectedly"}};
  }));
  EXPECT_EQ(service.status().state, RecorderRunState::Degraded);
  ASSERT_TRUE(eventually([&] { return fakes->starts_of(mic) >= 3; }));
}

TEST(RecorderService, PauseAndResumeWriteTheStateFileAndBumpTheGeneration) {
  TempDir tmp;
  const auto root = tmp / "rec";
  std::filesystem::create_directories(root);
  const auto mic = RecordingSource::microphone();
  save_sources(root, {registered(mic, "Microphone", true)});
  auto fakes = std::make_shared<FakeWorkers>();
  RunningService service(root, fakes);
  ASSERT_TRUE(service.wait_ready());
  ASSERT_TRUE(eventually([&] { return service.status().state == RecorderRunState::Active; }));
  auto generation = [&] {
    std::lock_guard lock(fakes->mutex);
    return fakes->last_shared->generation->load();
  };

  EXPECT_EQ(service.send(RecorderControlCommand::Pause), accepted(RecorderControlCommand::Pause));
  EXPECT_EQ(read_text(root / "recorder-state.json"), "{\"schema_version\":1,\"paused\":true}\n");
  EXPECT_EQ(service.status().state, RecorderRunState::Paused);
  EXPECT_EQ(generation(), 1u);
  EXPECT_EQ(service.send(RecorderControlCommand::Resume), accepted(RecorderControlCommand::Resume));
  EXPECT_EQ(read_text(root / "recorder-state.json"), "{\"schema_version\":1,\"paused\":false}\n");
  EXPECT_EQ(service.status().state, RecorderRunState::Active);
  EXPECT_EQ(service.send(RecorderControlCommand::Rotate), accepted(RecorderControlCommand::Rotate));
  EXPECT_EQ(service.send(RecorderControlCommand::RequestPermission),
            accepted(RecorderControlCommand::RequestPermission));
  EXPECT_EQ(generation(), 4u);

  // A state file that cannot be written: the reply says so and nothing changes.
  std::filesystem::remove(root / "recorder-state.json");
  std::filesystem::create_directory(root / "recorder-state.json");
  auto reply = service.send(RecorderControlCommand::Pause);
  auto* error = std::get_if<RecorderControlResponse::Error>(&reply.value);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message.rfind("Could not save recording state: ", 0), 0u) << error->message;
  EXPECT_EQ(generation(), 4u);
  EXPECT_EQ(service.status().state, RecorderRunState::Active);
}

TEST(RecorderService, StartsPausedFromTheStateFileAndRefusesAnUnknownVersion) {
  TempDir tmp;
  const auto root = tmp / "rec";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(adapters::write_paused(root, true).ok());
  {
    RunningService service(root, std::make_shared<FakeWorkers>());
    ASSERT_TRUE(service.wait_ready());
    EXPECT_EQ(service.status().state, RecorderRunState::Paused);
  }
  std::ofstream(root / "recorder-state.json", std::ios::trunc) << R"({"schema_version":2,"paused":false})";
  adapters::ContinuousRecorderService service{{root, std::chrono::duration<std::uint64_t>(3600), 1},
                                              diagnostics::LineLogger::standard_error(false),
                                              {},
                                              fake_worker_body(std::make_shared<FakeWorkers>())};
  auto result = std::move(service).run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "recorder state failed: unsupported recorder state version");
}

TEST(RecorderService, SavesTheDefaultOutputDeviceOnlyWhenItChanges) {
  TempDir tmp;
  const auto root = tmp / "rec";
  std::filesystem::create_directories(root);
  save_sources(root, {registered(RecordingSource::microphone(), "Microphone", true)});
  auto device = std::make_shared<std::atomic<int>>(1);
  auto reads = std::make_shared<std::atomic<int>>(0);
  adapters::ContinuousRecorderService svc{{root, std::chrono::duration<std::uint64_t>(3600), 1ull << 30},
                                          diagnostics::LineLogger::standard_error(false),
                                          {std::chrono::milliseconds(60'000), std::chrono::milliseconds(200), false},
                                          fake_worker_body(std::make_shared<FakeWorkers>()),
                                          [device, reads]() -> std::optional<ports::DefaultOutputDevice> {
                                            reads->fetch_add(1);
                                            return ports::DefaultOutputDevice{"sink-" + std::to_string(device->load()),
                                                                              "Speakers", 1, std::nullopt};
                                          }};
  std::thread runner([&] { (void)std::move(svc).run(); });
  ASSERT_TRUE(eventually([&] { return reads->load() >= 2; }));
  device->store(2);
  ASSERT_TRUE(eventually([&] { return reads->load() >= 4; }));
  ASSERT_TRUE(send_recorder_control(root, RecorderControlCommand::Shutdown).ok());
  runner.join();
  auto store = adapters::SqliteRecordingStore::open(root);
  ASSERT_TRUE(store.ok());
  auto rows = store->connection().fetch_all(
      "SELECT device_uid FROM recording_default_output_history ORDER BY observed_at_unix_ms", {});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
}

}  // namespace
}  // namespace vd::test

namespace vd::test {
namespace {

// The status shows the root as text with invalid bytes replaced, but every file the control
// commands read or write is found through the root's own path.
TEST(RecorderServiceRoot, ARootThatIsNotUtf8IsUsedByItsBytes) {
  TempDir tmp;
  const auto root = tmp.path() / std::string("rec-\xff\xfe");
  auto fakes = std::make_shared<FakeWorkers>();
  RunningService service(root, fakes);
  ASSERT_TRUE(service.wait_ready());
  const auto status = service.status();
  EXPECT_EQ(status.recording_root, (tmp.path() / "rec-\xEF\xBF\xBD\xEF\xBF\xBD").string());
  EXPECT_FALSE(status.configuration.error.has_value());

  adapters::FileRecordingSourcesStore store(root / "sources.json");
  domain::RecordingSources list;
  list.sources = {registered(domain::RecordingSource::microphone(), "Mic", true)};
  ASSERT_TRUE(store.save(0, list).ok());
  EXPECT_EQ(service.status().configuration.saved_revision, 1u);

  EXPECT_EQ(service.send(domain::RecorderControlCommand::Pause),
            (domain::RecorderControlResponse{domain::RecorderControlResponse::Accepted{domain::RecorderControlCommand::Pause}}));
  auto paused = adapters::read_paused(root);
  ASSERT_TRUE(paused.ok());
  EXPECT_TRUE(*paused);
}

}  // namespace
}  // namespace vd::test
