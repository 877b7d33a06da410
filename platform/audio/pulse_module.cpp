// The libpulse module's entry point: its objects handed out as opaque pointers.

#include "platform/audio/pulse_module.hpp"

#include "platform/loader/loader.hpp"

namespace vd::platform::audio {
namespace {

Connection* connection(void* c) { return static_cast<Connection*>(c); }
ProcessTap* tap(void* t) { return static_cast<ProcessTap*>(t); }
const ProcessTap* tap(const void* t) { return static_cast<const ProcessTap*>(t); }

const PulseModule& table() {
  static const PulseModule t{
      PulseModule::kVersion,
      [](std::string_view name, std::chrono::milliseconds timeout) -> Result<void*, AudioError> {
        auto opened = Connection::open(name, timeout);
        if (!opened.ok()) return fail(std::move(opened).error());
        return static_cast<void*>(std::move(opened).value().release());
      },
      [](void* c) { delete connection(c); },
      [](const void* c) { return static_cast<const Connection*>(c)->alive(); },
      [](void* c) { return connection(c)->defaults(); },
      [](void* c, const std::string& name) { return connection(c)->source(name); },
      [](void* c) { return connection(c)->default_output_device(); },
      [](void* c) { return connection(c)->client_processes(); },
      [](void* c) { return connection(c)->watch(); },
      [](void* c, const std::string& source, const RecordSpec& spec,
         RecordCallbacks callbacks) -> Result<void*, Connection::StartError> {
        auto stream = connection(c)->record(source, spec, std::move(callbacks));
        if (!stream.ok()) return fail(std::move(stream).error());
        return static_cast<void*>(std::move(stream).value().release());
      },
      [](void* s) { delete static_cast<RecordStream*>(s); },
      &transport_type_of,
      &data_source_of,
      [](std::vector<std::int32_t> pids) -> Result<void*, std::string> {
        auto created = ProcessTap::create(std::move(pids));
        if (!created.ok()) return fail(std::move(created).error());
        return static_cast<void*>(std::move(created).value().release());
      },
      [](void* t) { delete tap(t); },
      [](const void* t) { return tap(t)->format(); },
      [](void* t, std::vector<std::int32_t> pids) { return tap(t)->update(std::move(pids)); },
      [](void* t, std::span<std::uint8_t> destination, std::uint64_t& dropped) {
        return tap(t)->read(destination, dropped);
      },
      [](const void* t, std::uint64_t& callbacks, std::uint64_t& written) { tap(t)->progress(callbacks, written); },
      [](const void* t) { return tap(t)->stream_count(); },
      [](void* t, std::chrono::milliseconds timeout) { return tap(t)->wait_readable(timeout); },
      [](void* t) { tap(t)->interrupt(); },
      [](const void* t) { return tap(t)->changes(); },
      &take_origin_notes,
      &unresolved_origin_notes,
  };
  return t;
}

}  // namespace
}  // namespace vd::platform::audio

VD_MODULE_ENTRY(vd_module_pulse) { return &vd::platform::audio::table(); }
