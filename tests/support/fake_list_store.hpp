#pragma once
// The stand-in for the TranscriptionListStore port: saved runs held in memory, by run id. A run
// the test did not add is RunNotFound. Every call is noted by its method name; a method named in
// `failures` answers with that error (before it looks the run up), and `on_call` sees each call
// first. Given a `backing` store, it answers from that store instead of `runs`, so that a test
// reaches a real store through the port's plain forms only (this fake keeps the port's own
// `final_query_segments` and `list_entries_visiting`). Any thread may call it.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/transcription_list_store.hpp"

namespace vd::test {

class FakeListStore : public ports::TranscriptionListStore {
 public:
  struct Run {
    ports::TranscriptionListEntry entry;
    std::optional<std::string> summary;
    std::vector<ports::TranscriptOutlineEntry> outline;
    std::optional<std::filesystem::path> path;  // absent: "/runs/<run id>"
    std::vector<std::string> sources;
    std::vector<std::string> relabel_sources;
    std::optional<std::string> jsonl;  // the final transcript; absent: none (has_final_transcript is false)
    std::optional<std::filesystem::path> final_transcript_path;
    std::optional<std::string> text;  // format_final_text; absent: the final transcript's JSONL
    std::vector<ports::TranscriptionSourceSettings> settings;
    std::vector<ports::TranscriptionAudioFile> audio_files;
    bool echo_cancellation = false;
    ports::RunExecutionMetadata execution;
  };

  std::map<std::string, Run> runs;
  std::map<std::string, std::string> display_names;  // by speaker id; unnamed speakers are left out
  std::map<std::string, ports::TranscriptionListStoreError> failures;  // by method name
  std::function<void(std::string_view method)> on_call;
  ports::TranscriptionListStore* backing = nullptr;

  std::vector<std::string> calls;               // method names, in call order
  std::vector<std::string> reads;               // run ids whose final transcript was read
  std::vector<std::string> asked_speakers;      // of the last speaker_display_names
  std::optional<bool> absolute_times;           // of the last format_final_text

  // The run `id`, added with its entry's run id set when it is not there yet.
  Run& run(const std::string& id) {
    auto [it, added] = runs.try_emplace(id);
    if (added) it->second.entry.run_id = id;
    return it->second;
  }
  // Adds a run with its entry and final transcript.
  void add(ports::TranscriptionListEntry entry, std::optional<std::string> jsonl) {
    Run& r = run(entry.run_id);
    r.entry = std::move(entry);
    r.jsonl = std::move(jsonl);
  }

  R<std::vector<ports::TranscriptionListEntry>> list_entries() override {
    VD_TRY(call("list_entries"));
    if (backing) return backing->list_entries();
    std::vector<ports::TranscriptionListEntry> out;
    for (const auto& [id, run] : runs) out.push_back(run.entry);
    return out;
  }
  R<ports::TranscriptionRunMetadata> run_metadata(const std::string& id) override {
    VD_TRY(call("run_metadata"));
    if (backing) return backing->run_metadata(id);
    VD_TRY_ASSIGN(r, find(id));
    return ports::TranscriptionRunMetadata{r->entry, r->summary, r->outline};
  }
  R<std::filesystem::path> run_path(const std::string& id) override {
    VD_TRY(call("run_path"));
    if (backing) return backing->run_path(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->path.value_or(std::filesystem::path("/runs") / id);
  }
  R<std::vector<std::string>> sources(const std::string& id) override {
    VD_TRY(call("sources"));
    if (backing) return backing->sources(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->sources;
  }
  R<std::vector<std::string>> relabel_sources(const std::string& id) override {
    VD_TRY(call("relabel_sources"));
    if (backing) return backing->relabel_sources(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->relabel_sources;
  }
  R<bool> has_final_transcript(const std::string& id) override {
    VD_TRY(call("has_final_transcript"));
    if (backing) return backing->has_final_transcript(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->jsonl.has_value();
  }
  R<std::optional<std::filesystem::path>> final_transcript_path(const std::string& id) override {
    VD_TRY(call("final_transcript_path"));
    if (backing) return backing->final_transcript_path(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->final_transcript_path;
  }
  R<std::string> read_final_jsonl(const std::string& id) override {
    VD_TRY(call("read_final_jsonl"));
    if (backing) return backing->read_final_jsonl(id);
    VD_TRY_ASSIGN(r, find(id));
    {
      std::lock_guard lock(mutex_);
      reads.push_back(id);
    }
    if (!r->jsonl) return fail(ports::TranscriptionListStoreError::final_transcript_not_found(id));
    return *r->jsonl;
  }
  R<std::string> format_final_text(const std::string& id, bool absolute) override {
    VD_TRY(call("format_final_text"));
    {
      std::lock_guard lock(mutex_);
      absolute_times = absolute;
    }
    if (backing) return backing->format_final_text(id, absolute);
    VD_TRY_ASSIGN(r, find(id));
    if (r->text) return *r->text;
    if (!r->jsonl) return fail(ports::TranscriptionListStoreError::final_transcript_not_found(id));
    return *r->jsonl;
  }
  R<std::vector<ports::TranscriptionSourceSettings>> source_settings(const std::string& id) override {
    VD_TRY(call("source_settings"));
    if (backing) return backing->source_settings(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->settings;
  }
  R<std::map<std::string, std::string>> speaker_display_names(const std::vector<std::string>& ids) override {
    VD_TRY(call("speaker_display_names"));
    {
      std::lock_guard lock(mutex_);
      asked_speakers = ids;
    }
    if (backing) return backing->speaker_display_names(ids);
    std::map<std::string, std::string> names;
    for (const auto& id : ids) {
      if (auto n = display_names.find(id); n != display_names.end()) names[id] = n->second;
    }
    return names;
  }
  R<std::vector<ports::TranscriptionAudioFile>> audio_files(const std::string& id) override {
    VD_TRY(call("audio_files"));
    if (backing) return backing->audio_files(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->audio_files;
  }
  R<bool> has_echo_cancellation(const std::string& id) override {
    VD_TRY(call("has_echo_cancellation"));
    if (backing) return backing->has_echo_cancellation(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->echo_cancellation;
  }
  R<ports::RunExecutionMetadata> execution_metadata(const std::string& id) override {
    VD_TRY(call("execution_metadata"));
    if (backing) return backing->execution_metadata(id);
    VD_TRY_ASSIGN(r, find(id));
    return r->execution;
  }

 private:
  R<void> call(const char* method) {
    if (on_call) on_call(method);
    {
      std::lock_guard lock(mutex_);
      calls.push_back(method);
    }
    if (auto f = failures.find(method); f != failures.end()) return fail(f->second);
    return {};
  }
  R<const Run*> find(const std::string& id) const {
    auto r = runs.find(id);
    if (r == runs.end()) return fail(ports::TranscriptionListStoreError::run_not_found(id));
    return &r->second;
  }
  std::mutex mutex_;
};

}  // namespace vd::test
