#include "adapters/local_drafts/draft_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "common/time.hpp"

namespace vd::adapters::local_drafts {
namespace fs = std::filesystem;
namespace sql = adapters::sqlite;

const json::RecordDesc& json_describe(json::Tag<DraftStatus>) {
  using S = DraftStatus;
  static const auto d = json::record<S>("DraftStatus", json::Unknown::Ignore,
                                        {
                                            json::field<&S::enabled>("enabled"),
                                            json::field<&S::state>("state"),
                                            json::field<&S::pending>("pending"),
                                            json::field<&S::failed>("failed"),
                                            json::field<&S::latest_completed_ms>("latest_completed_ms"),
                                            json::field<&S::error>("error"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<DraftItem>) {
  using S = DraftItem;
  static const auto d = json::record<S>("DraftItem", json::Unknown::Ignore,
                                        {
                                            json::field<&S::id>("id"),
                                            json::field<&S::source>("source"),
                                            json::field<&S::source_name>("source_name"),
                                            json::field<&S::start_ms>("start_ms"),
                                            json::field<&S::end_ms>("end_ms"),
                                            json::field<&S::status>("status"),
                                            json::field<&S::revision>("revision"),
                                            json::field<&S::error>("error"),
                                            json::field<&S::audio_available>("audio_available"),
                                            json::field<&S::audio_start_ms>("audio_start_ms"),
                                            json::field<&S::segments>("segments", {.required = true}),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<DraftList>) {
  using S = DraftList;
  static const auto d = json::record<S>("DraftList", json::Unknown::Ignore,
                                        {
                                            json::field<&S::items>("items"),
                                            json::field<&S::truncated>("truncated"),
                                        });
  return d;
}

namespace {

template <class T>
Result<T, DraftError> db(Result<T, sql::SqliteError> r) {
  if (!r.ok()) return fail(DraftError::database(r.error().text));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

#define VD_DB(name, expr)                                          \
  auto name##_r = db(expr);                                        \
  if (!name##_r.ok()) return fail(std::move(name##_r).error());    \
  auto name = std::move(*name##_r)

#define VD_DB_DO(expr)                                             \
  do {                                                             \
    auto vd_db_r_ = db(expr);                                      \
    if (!vd_db_r_.ok()) return fail(std::move(vd_db_r_).error());  \
  } while (0)

int64_t sq(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                        : static_cast<int64_t>(v);
}
uint64_t uq(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

domain::RecordingSource source_value(const std::string& source, const std::string& bundle_id) {
  if (source == "microphone") return domain::RecordingSource::microphone();
  return domain::RecordingSource::application(bundle_id);
}

// The chunks, in order, cover [start, end) without a gap.
bool covers(const std::vector<ports::StoredRecordingChunk>& chunks, uint64_t start, uint64_t end) {
  if (chunks.empty()) return false;
  uint64_t covered = start;
  for (const auto& chunk : chunks) {
    if (chunk.start_unix_ms > covered) return false;
    covered = std::max(covered, chunk.end_unix_ms);
  }
  return covered >= end;
}

std::string owner_name(const char* prefix) { return prefix + std::to_string(::getpid()); }

}  // namespace

struct DraftStore::Draft {
  int64_t id = 0;
  std::string source{};
  std::string bundle_id{};
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  int64_t revision = 0;
  uint64_t epoch_start = 0;
  std::optional<uint64_t> epoch_end{};
};

Result<DraftStore, DraftError> DraftStore::open(const fs::path& recording_root) {
  auto store = SqliteRecordingStore::open(recording_root);
  if (!store.ok()) return fail(DraftError::store(store.error()));
  return DraftStore(std::move(*store));
}

// Covered without a gap, and every chunk with audio has its file, a regular file of the recorded
// length, under the recording root.
bool DraftStore::chunks_intact(const std::vector<ports::StoredRecordingChunk>& chunks, uint64_t start,
                               uint64_t end) const {
  if (!covers(chunks, start, end)) return false;
  for (const auto& chunk : chunks) {
    if (chunk.silence_samples) continue;  // a silence chunk has no file
    struct stat st {};
    const fs::path file = store_.root() / chunk.relative_path;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != chunk.byte_length) {
      return false;
    }
  }
  return true;
}

Result<std::pair<bool, int64_t>, DraftError> DraftStore::control_switch() {
  VD_DB(row, store_.connection().fetch_one("SELECT enabled,generation FROM local_draft_control WHERE id=1"));
  VD_DB(enabled, row.get_bool(0));
  VD_DB(generation, row.get_i64(1));
  return std::make_pair(enabled, generation);
}

Result<void, DraftError> DraftStore::set_enabled(bool enabled, uint64_t now) {
  auto& c = store_.connection();
  VD_DB(tx, c.transaction());
  VD_DB(row, c.fetch_one("SELECT enabled FROM local_draft_control WHERE id=1"));
  VD_DB(current, row.get_bool(0));
  if (current == enabled) return db(std::move(tx).commit());
  if (enabled) {
    VD_DB_DO(c.execute("INSERT INTO local_draft_epochs(start_ms) VALUES(?)", {sq(now)}));
  } else {
    VD_DB_DO(c.execute("UPDATE local_draft_epochs SET end_ms=? WHERE end_ms IS NULL", {sq(now)}));
  }
  VD_DB_DO(c.execute("UPDATE local_draft_control SET enabled=?, generation=generation+1,error=NULL WHERE id=1",
                     sql::Arguments{}.add(enabled)));
  return db(std::move(tx).commit());
}

Result<DraftStatus, DraftError> DraftStore::status(uint64_t now) {
  auto& c = store_.connection();
  VD_DB(control, c.fetch_one("SELECT enabled,heartbeat_ms,working_id,error FROM local_draft_control WHERE id=1"));
  VD_DB(counts, c.fetch_one("SELECT count(CASE WHEN status='pending' THEN 1 END),count(CASE WHEN status='failed' "
                            "THEN 1 END),max(CASE WHEN status IN ('ready','silence','empty') THEN end_ms END),"
                            "min(CASE WHEN status='pending' THEN start_ms END) FROM local_drafts"));
  VD_DB(enabled, control.get_bool(0));
  VD_DB(heartbeat, control.get_i64(1));
  VD_DB(working, control.get_optional_i64(2));
  VD_DB(error, control.get_optional_text(3));
  VD_DB(pending, counts.get_i64(0));
  VD_DB(failed, counts.get_i64(1));
  VD_DB(latest, counts.get_optional_i64(2));
  VD_DB(oldest, counts.get_optional_i64(3));

  const bool stale = saturating_sub_ms(now, uq(heartbeat)) >= kStaleHeartbeatMs;
  DraftStatus s;
  s.enabled = enabled;
  if (enabled) {
    if (stale) s.state = "unavailable";
    else if (failed > 0 || error) s.state = "failed";
    else if (oldest && saturating_sub_ms(now, uq(*oldest)) > kDelayedMs) s.state = "delayed";
    else if (working) s.state = "processing";
    else s.state = "running";
  } else {
    s.state = stale || !working ? "stopped" : "stopping";
  }
  s.pending = uq(pending);
  s.failed = uq(failed);
  if (latest) s.latest_completed_ms = uq(*latest);
  s.error = std::move(error);
  return s;
}

Result<DraftList, DraftError> DraftStore::list(uint64_t from, uint64_t to) {
  if (!(from < to) || to > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) || to - from > kListRangeMs) {
    return fail(DraftError::text_of("Choose a range of at most 24 hours"));
  }
  auto& c = store_.connection();
  VD_DB(rows, c.fetch_all("SELECT d.*,r.segments_json,r.input_start_ms,r.input_end_ms FROM local_drafts d LEFT JOIN "
                          "local_draft_revisions r ON r.draft_id=d.id AND r.revision=d.revision WHERE d.start_ms<? "
                          "AND d.end_ms>? ORDER BY d.start_ms DESC,d.source DESC,d.bundle_id DESC,d.id DESC LIMIT 2001",
                          {sq(to), sq(from)}));
  DraftList out;
  out.truncated = rows.size() > kListLimit;
  if (out.truncated) rows.erase(rows.begin() + kListLimit, rows.end());
  std::reverse(rows.begin(), rows.end());
  // The latest display name of each source, looked up once per listing.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> names;
  for (const auto& row : rows) {
    DraftItem item;
    VD_DB(id, row.get_i64(0));
    VD_DB(source, row.get_text(2));
    VD_DB(bundle, row.get_text(3));
    VD_DB(start, row.get_i64(4));
    VD_DB(end, row.get_i64(5));
    VD_DB(status, row.get_text(6));
    VD_DB(revision, row.get_i64(7));
    VD_DB(error, row.get_optional_text(9));
    VD_DB(segments, row.get_optional_text(10));
    VD_DB(input_start, row.get_optional_i64(11));
    VD_DB(input_end, row.get_optional_i64(12));
    const uint64_t audio_start = uq(input_start.value_or(start));
    const uint64_t audio_end = uq(input_end.value_or(end));
    const auto src = source_value(source, bundle);
    auto chunks = store_.chunks_for_source_range(src, audio_start, audio_end);
    if (!chunks.ok()) return fail(DraftError::store(chunks.error()));
    auto known = names.find({source, bundle});
    if (known == names.end()) {
      VD_DB(name, c.fetch_optional("SELECT display_name FROM recording_source_snapshots WHERE source=? AND "
                                   "application_bundle_id=? ORDER BY rowid DESC LIMIT 1",
                                   sql::Arguments{}.add(source).add(bundle)));
      std::optional<std::string> display;
      if (name) {
        VD_DB(text, name->get_optional_text(0));
        display = std::move(text);
      }
      known = names.emplace(std::make_pair(source, bundle), std::move(display)).first;
    }
    item.source_name = known->second;
    if (segments) {
      auto parsed = json::parse(*segments);
      if (!parsed.ok()) return fail(DraftError{DraftError::Kind::Json, parsed.error().message});
      item.segments = std::move(*parsed);
    } else {
      item.segments = json::Array{};
    }
    item.id = id;
    item.source = source == "microphone" ? std::string("microphone") : "application:" + bundle;
    item.start_ms = uq(start);
    item.end_ms = uq(end);
    item.status = std::move(status);
    item.revision = revision;
    item.error = std::move(error);
    item.audio_available = chunks_intact(*chunks, audio_start, audio_end);
    item.audio_start_ms = audio_start;
    out.items.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<std::uint8_t>, DraftError> DraftStore::audio(int64_t id, uint64_t now) {
  auto& c = store_.connection();
  VD_DB(row, c.fetch_one("SELECT d.source,d.bundle_id,coalesce(r.input_start_ms,d.start_ms),coalesce(r.input_end_ms,"
                         "d.end_ms) FROM local_drafts d LEFT JOIN local_draft_revisions r ON r.draft_id=d.id AND "
                         "r.revision=d.revision WHERE d.id=?",
                         {id}));
  VD_DB(source, row.get_text(0));
  VD_DB(bundle, row.get_text(1));
  VD_DB(start, row.get_i64(2));
  VD_DB(end, row.get_i64(3));
  const std::string owner = owner_name("draft-play-");
  Result<std::vector<std::uint8_t>, DraftError> out = fail(DraftError::text_of("Original audio is missing or expired"));
  auto leased = store_.lease_chunks(owner, source_value(source, bundle), uq(start), uq(end), now + kPlaybackLeaseMs);
  if (!leased.ok()) {
    out = fail(DraftError::store(leased.error()));
  } else if (chunks_intact(*leased, uq(start), uq(end))) {
    const RecordingAudioAssembler assembler(store_.root(), domain::ExactDuration::from_seconds(kAssembleMaxSeconds));
    auto audio = assembler.assemble(*leased, uq(start), uq(end));
    if (audio.ok()) out = std::move(audio->bytes);
    else out = fail(DraftError::text_of(audio.error().text()));
  }
  if (auto released = store_.release_chunk_leases(owner); !released.ok()) {
    return fail(DraftError::store(released.error()));
  }
  return out;
}

Result<void, DraftError> DraftStore::retry(int64_t id, uint64_t now) {
  VD_DB(changed, store_.connection().execute("UPDATE local_drafts SET status='pending',error=NULL,updated_ms=? WHERE "
                                             "id=? AND status IN ('failed','empty','deferred','missing')",
                                             {sq(now), id}));
  if (changed == 0) return fail(DraftError::text_of("This draft cannot be retried"));
  return {};
}

Result<void, DraftError> DraftStore::discover(uint64_t now, uint64_t retention_ms) {
  auto& c = store_.connection();
  VD_DB(tx, c.transaction());
  const uint64_t stale = saturating_sub_ms(now, kStalePendingMs);
  VD_DB_DO(c.execute("UPDATE local_drafts SET status='deferred' WHERE status='pending' AND end_ms<? AND updated_ms<?",
                     {sq(stale), sq(stale)}));
  const uint64_t cutoff = saturating_sub_ms(now, retention_ms);
  VD_DB_DO(c.execute("DELETE FROM local_drafts WHERE end_ms<=?", {sq(cutoff)}));
  VD_DB_DO(c.execute("DELETE FROM local_draft_epochs WHERE end_ms<=? AND id NOT IN (SELECT epoch_id FROM local_drafts)",
                     {sq(cutoff)}));
  VD_DB(epochs, c.fetch_all("SELECT id,start_ms,end_ms FROM local_draft_epochs WHERE coalesce(end_ms,?)>?",
                            {sq(now), sq(cutoff)}));
  for (const auto& epoch : epochs) {
    VD_DB(epoch_id, epoch.get_i64(0));
    VD_DB(epoch_start_i, epoch.get_i64(1));
    VD_DB(epoch_end, epoch.get_optional_i64(2));
    const uint64_t epoch_start = uq(epoch_start_i);
    const bool closed = epoch_end.has_value();
    const uint64_t effective_end = closed && uq(*epoch_end) <= now ? uq(*epoch_end) : now;
    VD_DB(groups, c.fetch_all("SELECT source,application_bundle_id,min(start_unix_ms),max(end_unix_ms) FROM (SELECT "
                              "source,application_bundle_id,start_unix_ms,end_unix_ms FROM recording_chunks UNION ALL "
                              "SELECT source,application_bundle_id,start_unix_ms,end_unix_ms FROM recording_events) "
                              "WHERE end_unix_ms>? AND start_unix_ms<? GROUP BY source,application_bundle_id",
                              {sq(epoch_start), sq(effective_end)}));
    for (const auto& group : groups) {
      VD_DB(source, group.get_text(0));
      VD_DB(bundle, group.get_text(1));
      VD_DB(earliest, group.get_i64(2));
      VD_DB(latest, group.get_i64(3));
      const uint64_t s_end = std::min(effective_end, uq(latest));
      if (!(cutoff < s_end)) continue;
      const sql::Arguments key = sql::Arguments{}.add(epoch_id).add(source).add(bundle);
      VD_DB(have_row, c.fetch_one("SELECT max(end_ms) FROM local_drafts WHERE epoch_id=? AND source=? AND bundle_id=?",
                                  key));
      VD_DB(have_i, have_row.get_optional_i64(0));
      const uint64_t have = uq(have_i.value_or(0));
      if (!(have < s_end)) continue;
      const bool active = saturating_sub_ms(now, s_end) <= kActiveSourceMs;
      uint64_t first = std::max({epoch_start, uq(earliest), cutoff, have});
      first -= first % kWindowMs;
      for (uint64_t w = first; w < s_end; w += kWindowMs) {
        const uint64_t window_end = w + kWindowMs;
        // The window still being recorded waits until the source has been quiet for a minute.
        if (active && s_end < window_end && !closed) continue;
        uint64_t start = std::max({w, epoch_start, cutoff, have});
        const uint64_t end = std::min(s_end, window_end);
        if (start >= end) continue;
        VD_DB(done_row, c.fetch_one("SELECT max(end_ms) FROM local_drafts WHERE epoch_id=? AND source=? AND "
                                    "bundle_id=? AND start_ms>=? AND start_ms<?",
                                    sql::Arguments{}.add(epoch_id).add(source).add(bundle).add(sq(start)).add(
                                        sq(window_end))));
        VD_DB(done, done_row.get_optional_i64(0));
        if (done && uq(*done) > start) start = uq(*done);
        if (start >= end) continue;
        VD_DB(recorded_rows, c.fetch_all("SELECT start_unix_ms,end_unix_ms FROM recording_chunks WHERE source=? AND "
                                         "application_bundle_id=? AND state='finalized' AND end_unix_ms>? AND "
                                         "start_unix_ms<? ORDER BY start_unix_ms",
                                         sql::Arguments{}.add(source).add(bundle).add(sq(start)).add(sq(end))));
        std::vector<domain::TimeRange> recorded;
        for (const auto& r : recorded_rows) {
          VD_DB(a, r.get_i64(0));
          VD_DB(b, r.get_i64(1));
          recorded.push_back({uq(a), uq(b)});
        }
        for (const auto& piece : domain::partition_recorded(start, end, std::move(recorded))) {
          const char* status = !piece.recorded ? "missing" : piece.end_ms < stale ? "deferred" : "pending";
          VD_DB_DO(c.execute("INSERT OR IGNORE INTO local_drafts(epoch_id,source,bundle_id,start_ms,end_ms,status) "
                             "VALUES(?,?,?,?,?,?)",
                             sql::Arguments{}
                                 .add(epoch_id)
                                 .add(source)
                                 .add(bundle)
                                 .add(sq(piece.start_ms))
                                 .add(sq(piece.end_ms))
                                 .add(status)));
        }
      }
    }
  }
  return db(std::move(tx).commit());
}

Result<void, DraftError> DraftStore::heartbeat(const std::optional<std::string>& error, uint64_t now) {
  auto& c = store_.connection();
  VD_DB_DO(c.execute("UPDATE local_draft_control SET heartbeat_ms=? WHERE id=1", {sq(now)}));
  if (error) VD_DB_DO(c.execute("UPDATE local_draft_control SET error=? WHERE id=1", sql::Arguments{}.add(*error)));
  return {};
}

Result<void, DraftError> DraftStore::preparing() {
  VD_DB_DO(store_.connection().execute("UPDATE local_draft_control SET working_id=-1,error=NULL WHERE id=1"));
  return {};
}

Result<void, DraftError> DraftStore::recover() {
  VD_DB_DO(store_.connection().execute("UPDATE local_draft_control SET working_id=NULL WHERE id=1"));
  return {};
}

Result<bool, DraftError> DraftStore::manual_processing(uint64_t now) {
  VD_DB(row, store_.connection().fetch_one("SELECT count(*) FROM transcription_slots WHERE owner_run_id NOT LIKE "
                                           "'local-draft-%' AND expires_at_unix_ms>?",
                                           {sq(now)}));
  VD_DB(count, row.get_i64(0));
  return count > 0;
}

Result<void, DraftError> DraftStore::finish_status(int64_t id, const std::string& status,
                                                   const std::optional<std::string>& error, uint64_t now) {
  sql::Arguments args;
  args.add(status);
  if (error) args.add(*error);
  else args.add_null();
  args.add(sq(now)).add(id);
  VD_DB_DO(store_.connection().execute("UPDATE local_drafts SET status=?,error=?,updated_ms=? WHERE id=?", args));
  return {};
}

Result<bool, DraftError> DraftStore::process_one_cancellable(ports::Transcriber& transcriber,
                                                             const std::string& language, uint64_t now,
                                                             const std::atomic<bool>& cancel) {
  auto& c = store_.connection();
  auto switched = control_switch();
  if (!switched.ok()) return fail(std::move(switched).error());
  const auto [enabled, generation] = *switched;
  if (!enabled) return false;

  VD_DB(row, c.fetch_optional("SELECT d.*,e.start_ms AS epoch_start,e.end_ms AS epoch_end FROM local_drafts d JOIN "
                              "local_draft_epochs e ON d.epoch_id=e.id WHERE d.status='pending' ORDER BY d.start_ms "
                              "DESC,d.id LIMIT 1"));
  if (!row) return false;
  Draft draft;
  {
    VD_DB(id, row->get_i64(0));
    VD_DB(source, row->get_text(2));
    VD_DB(bundle, row->get_text(3));
    VD_DB(start, row->get_i64(4));
    VD_DB(end, row->get_i64(5));
    VD_DB(revision, row->get_i64(7));
    VD_DB(epoch_start, row->get_i64(10));
    VD_DB(epoch_end, row->get_optional_i64(11));
    draft = {id, source, bundle, uq(start), uq(end), revision, uq(epoch_start),
             epoch_end ? std::optional<uint64_t>(uq(*epoch_end)) : std::nullopt};
  }

  auto manual = manual_processing(now);
  if (!manual.ok()) return fail(std::move(manual).error());
  if (*manual) return false;

  const std::string owner = owner_name("local-draft-");
  if (!store_.acquire_transcription_slot(owner, now, now + kWorkLeaseMs).ok()) return false;

  Result<void, DraftError> outcome = [&]() -> Result<void, DraftError> {
    VD_DB_DO(c.execute("UPDATE local_draft_control SET working_id=?,error=NULL WHERE id=1", {draft.id}));
    auto processed = process(draft, transcriber, language, now, generation, owner);
    if (!processed.ok()) return fail(std::move(processed).error());
    if (!processed->has_value()) return {};
    // A failure counts only while the switch is unchanged and nobody cancelled the work.
    auto again = control_switch();
    if (!again.ok()) return fail(std::move(again).error());
    if (again->first && again->second == generation && !cancel.load()) {
      return finish_status(draft.id, "failed", **processed, now);
    }
    return {};
  }();

  auto leases = store_.release_chunk_leases(owner);
  auto slot = store_.release_transcription_slot(owner);
  auto idle = recover();
  if (!outcome.ok()) return fail(std::move(outcome).error());
  if (!leases.ok()) return fail(DraftError::store(leases.error()));
  if (!slot.ok()) return fail(DraftError::store(slot.error()));
  if (!idle.ok()) return fail(std::move(idle).error());
  return true;
}

Result<std::optional<std::string>, DraftError> DraftStore::process(const Draft& draft,
                                                                   ports::Transcriber& transcriber,
                                                                   const std::string& language, uint64_t now,
                                                                   int64_t generation, const std::string& owner) {
  using Failure = std::optional<std::string>;
  const uint64_t epoch_end = draft.epoch_end.value_or(now);
  const uint64_t lease_start = std::max(saturating_sub_ms(draft.start_ms, kContextMs), draft.epoch_start);
  const uint64_t lease_end = std::min(draft.end_ms + kContextMs, epoch_end);
  const auto source = source_value(draft.source, draft.bundle_id);
  auto leased = store_.lease_chunks(owner, source, lease_start, lease_end, now + kWorkLeaseMs);
  if (!leased.ok()) return Failure(DraftError::store(leased.error()).text());
  const auto& chunks = *leased;

  // Everything leased must be there, padding included, and the window fully covered.
  const bool intact = chunks_intact(chunks, draft.start_ms, draft.end_ms);
  if (!intact) {
    VD_TRY(finish_status(draft.id, "missing", std::nullopt, now));
    return Failure{};
  }

  // The recognised input: the recorded stretch of the lease range that holds the window.
  std::vector<domain::TimeRange> recorded;
  for (const auto& chunk : chunks) recorded.push_back({chunk.start_unix_ms, chunk.end_unix_ms});
  uint64_t input_start = draft.start_ms;
  uint64_t input_end = draft.end_ms;
  for (const auto& piece : domain::partition_recorded(lease_start, lease_end, recorded)) {
    if (piece.recorded && piece.start_ms <= draft.start_ms && piece.end_ms >= draft.end_ms) {
      input_start = piece.start_ms;
      input_end = piece.end_ms;
      break;
    }
  }

  bool voice = false;
  for (const auto& chunk : chunks) {
    if (chunk.end_unix_ms <= draft.start_ms || chunk.start_unix_ms >= draft.end_ms) continue;
    auto activity = recording_suggestion::cache_recording_chunk_activity(store_, chunk);
    if (!activity.ok()) return Failure(activity.error().text());
    if (!activity->has_value() || (*activity)->active_duration_ms > 0) voice = true;
  }
  if (!voice) {
    VD_TRY(finish_status(draft.id, "silence", std::nullopt, now));
    return Failure{};
  }

  const RecordingAudioAssembler assembler(store_.root(), domain::ExactDuration::from_seconds(kAssembleMaxSeconds));
  auto audio = assembler.assemble(chunks, input_start, input_end);
  if (!audio.ok()) return Failure(audio.error().text());

  ports::UnreportedProgress progress;
  const std::vector<ports::KnownSpeakerSample> no_speakers;
  ports::CaptureTranscriptionRequest request{*audio, no_speakers, kDraftModel, {}, progress, language, std::nullopt,
                                             false};
  auto transcript = transcriber.transcribe(request);
  if (!transcript.ok()) return Failure(transcript.error().text());

  std::vector<domain::DraftSegment> segments;
  for (const auto& s : transcript->segments) segments.push_back({s.start_ms, s.end_ms, s.text});
  segments = domain::owned_segments(std::move(segments), input_start, draft.start_ms, draft.end_ms);

  json::Array chunk_ids;
  for (const auto& chunk : chunks) chunk_ids.emplace_back(chunk.chunk_id);
  auto& c = store_.connection();
  auto tx = c.transaction();
  if (!tx.ok()) return Failure(tx.error().text);
  auto still = control_switch();
  if (!still.ok()) return Failure(still.error().text());
  if (!still->first || still->second != generation) return Failure{};  // switched meanwhile: stays pending
  const int64_t revision = draft.revision + 1;
  auto inserted = c.execute("INSERT INTO local_draft_revisions VALUES(?,?,?,?,?,?,?,?,?)",
                            sql::Arguments{}
                                .add(draft.id)
                                .add(revision)
                                .add(sq(now))
                                .add(language)
                                .add(kDraftModel)
                                .add(sq(input_start))
                                .add(sq(input_end))
                                .add(json::Value(std::move(chunk_ids)).to_compact())
                                .add(json::to_compact(segments)));
  if (!inserted.ok()) return Failure(inserted.error().text);
  auto updated = c.execute("UPDATE local_drafts SET status=?,revision=?,updated_ms=?,error=NULL WHERE id=?",
                           sql::Arguments{}.add(segments.empty() ? "empty" : "ready").add(revision).add(sq(now)).add(
                               draft.id));
  if (!updated.ok()) return Failure(updated.error().text);
  if (auto committed = std::move(*tx).commit(); !committed.ok()) return Failure(committed.error().text);
  return Failure{};
}

}  // namespace vd::adapters::local_drafts
