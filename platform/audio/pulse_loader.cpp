// The sound server in the programs: Connection, RecordStream and ProcessTap hold the libpulse
// module's objects, and the module is loaded by the first of them.

#include "platform/audio/process_tap.hpp"
#include "platform/audio/pulse.hpp"
#include "platform/audio/pulse_module.hpp"
#include "platform/loader/loader.hpp"

namespace vd::platform::audio {
namespace {

Result<const PulseModule*, std::string> module() {
  auto loaded = loader::load<PulseModule>(kPulseModuleFile, kPulseModuleEntry, "libpulse");
  if (!loaded.ok()) return fail(loaded.error().text());
  return loaded.value();
}

}  // namespace

struct Connection::Impl {
  const PulseModule* module;
  void* connection;
  ~Impl() { module->connection_delete(connection); }
};

struct RecordStream::State {
  const PulseModule* module;
  void* stream;
  ~State() { module->stream_delete(stream); }
};

struct ProcessTap::Impl {
  const PulseModule* module;
  void* tap;
  ~Impl() { module->tap_delete(tap); }
};

std::optional<std::int64_t> transport_type_of(std::string_view bus, std::string_view device_class, int port_type) {
  auto m = module();
  return m.ok() ? m.value()->transport_type_of(bus, device_class, port_type) : std::nullopt;
}

std::optional<std::int64_t> data_source_of(int port_type, std::string_view port_name) {
  auto m = module();
  return m.ok() ? m.value()->data_source_of(port_type, port_name) : std::nullopt;
}

std::vector<std::string> take_stream_origin_notes() {
  auto m = module();
  return m.ok() ? m.value()->take_origin_notes() : std::vector<std::string>();
}

std::vector<std::string> unresolved_stream_origin_notes(std::string_view flatpak_id) {
  auto m = module();
  return m.ok() ? m.value()->unresolved_origin_notes(flatpak_id) : std::vector<std::string>();
}

RecordStream::~RecordStream() = default;

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>, AudioError> Connection::open(std::string_view client_name,
                                                                 std::chrono::milliseconds timeout) {
  auto m = module();
  if (!m.ok()) return fail(AudioError{std::move(m).error()});
  auto opened = m.value()->connection_open(client_name, timeout);
  if (!opened.ok()) return fail(std::move(opened).error());
  return std::unique_ptr<Connection>(new Connection(std::unique_ptr<Impl>(new Impl{m.value(), opened.value()})));
}

bool Connection::alive() const { return impl_->module->connection_alive(impl_->connection); }

Result<ServerDefaults, AudioError> Connection::defaults() { return impl_->module->defaults(impl_->connection); }

Result<std::optional<SourceInfo>, AudioError> Connection::source(const std::string& name) {
  return impl_->module->source(impl_->connection, name);
}

Result<DefaultOutputDevice, AudioError> Connection::default_output_device() {
  return impl_->module->default_output_device(impl_->connection);
}

Result<std::vector<AudioClientProcess>, AudioError> Connection::client_processes() {
  return impl_->module->client_processes(impl_->connection);
}

Result<void, AudioError> Connection::watch() { return impl_->module->watch(impl_->connection); }

Result<std::unique_ptr<RecordStream>, Connection::StartError> Connection::record(const std::string& source,
                                                                                 const RecordSpec& spec,
                                                                                 RecordCallbacks callbacks) {
  auto stream = impl_->module->record(impl_->connection, source, spec, std::move(callbacks));
  if (!stream.ok()) return fail(std::move(stream).error());
  return std::unique_ptr<RecordStream>(
      new RecordStream(std::shared_ptr<RecordStream::State>(new RecordStream::State{impl_->module, stream.value()})));
}

KeptConnection& kept_connection() {
  static auto* kept = new KeptConnection("viduza-dazo");
  return *kept;
}

ProcessTap::ProcessTap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  format_ = impl_->module->tap_format(impl_->tap);
}

ProcessTap::~ProcessTap() = default;

Result<std::unique_ptr<ProcessTap>, std::string> ProcessTap::create(std::vector<std::int32_t> pids) {
  auto m = module();
  if (!m.ok()) return fail(std::move(m).error());
  auto created = m.value()->tap_create(std::move(pids));
  if (!created.ok()) return fail(std::move(created).error());
  return std::unique_ptr<ProcessTap>(new ProcessTap(std::unique_ptr<Impl>(new Impl{m.value(), created.value()})));
}

Result<void, std::string> ProcessTap::update(std::vector<std::int32_t> pids) {
  return impl_->module->tap_update(impl_->tap, std::move(pids));
}

std::size_t ProcessTap::read(std::span<std::uint8_t> destination, std::uint64_t& dropped) {
  return impl_->module->tap_read(impl_->tap, destination, dropped);
}

void ProcessTap::progress(std::uint64_t& callbacks, std::uint64_t& written) const {
  impl_->module->tap_progress(impl_->tap, callbacks, written);
}

std::size_t ProcessTap::stream_count() const { return impl_->module->tap_stream_count(impl_->tap); }

std::uint64_t ProcessTap::changes() const { return impl_->module->tap_changes(impl_->tap); }

bool ProcessTap::wait_readable(std::chrono::milliseconds timeout) {
  return impl_->module->tap_wait_readable(impl_->tap, timeout);
}

void ProcessTap::interrupt() { impl_->module->tap_interrupt(impl_->tap); }

}  // namespace vd::platform::audio
