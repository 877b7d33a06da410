#include "application/usecase/capture_workers.hpp"

#include <map>
#include <thread>

#include "application/usecase/capture_result.hpp"

namespace vd::usecase::capture_workers {

namespace {

using performance::Outcome;
using ports::TranscriberError;

struct PreparedJob {
  TranscriptionJob job;
  ports::PreparationResult preparation;
};

ports::CaptureTranscriptionRequest make_request(const CaptureRunInputs& in, const TranscriptionJob& job) {
  return ports::CaptureTranscriptionRequest{job.audio,
                                            in.known_speakers,
                                            in.config.model,
                                            in.config.keywords,
                                            in.progress,
                                            in.config.language.code,
                                            job.state_directory,
                                            in.config.plain_json_response};
}

// Ends the job's queue wait the first time it is called.
void end_queue_wait(TranscriptionJob& job, std::size_t limit) {
  if (!job.wait_span) return;
  performance::Fields fields;
  fields.parallelism = limit;
  job.wait_span->metadata(std::move(fields));
  std::move(*job.wait_span).finish(Outcome::succeeded);
  job.wait_span.reset();
}

Result<void, CaptureError> send_result(ResultSender& tx, TranscriptionJob& job, TranscriptionOutcome outcome) {
  const uint64_t span_id = job.capture_span->id();
  std::move(*job.capture_span).finish(outcome.ok() ? Outcome::succeeded : Outcome::failed);
  job.capture_span.reset();
  if (tx.send(TranscriptionResult{job.range, span_id, std::move(outcome)})) {
    return fail(CaptureError::transcription(TranscriberError::send_request(
        "transcription coordinator stopped before accepting capture result: " + closed_channel_text())));
  }
  return {};
}

}  // namespace

std::string closed_channel_text() { return std::string(channel::kClosedText); }

Result<void, CaptureError> plain_worker(RunShared& sh, JobReceiver jobs, ResultSender results) {
  while (std::optional<TranscriptionJob> job = jobs->receive()) {
    TranscriptionOutcome outcome = job->capture_span->context().enter([&]() -> TranscriptionOutcome {
      TranscriptionPermit permit = sh.in.concurrency.acquire();
      end_queue_wait(*job, sh.limit);
      if (auto failure = sh.access.get()) return fail(*failure);
      TranscriptionOutcome r = sh.in.transcriber.transcribe(make_request(sh.in, *job));
      if (!r.ok()) sh.access.note(r.error());
      return r;
    });
    VD_TRY(send_result(results, *job, std::move(outcome)));
  }
  return {};
}

// A strictly serial source: one preparation thread prepares the next capture (in a slot of
// the outer pool) while this thread finishes the previous one.
Result<void, CaptureError> preparation_worker(RunShared& sh, JobReceiver jobs, ResultSender results) {
  auto prepared_channel = channel::make<PreparedJob>(/*rendezvous=*/true);
  std::shared_ptr<channel::Receiver<PreparedJob>> prepared = std::move(prepared_channel.second);
  std::atomic<bool> preparation_panicked{false};

  std::jthread preparation([&sh, &preparation_panicked, jobs, tx = std::move(prepared_channel.first)]() mutable {
    try {
      while (std::optional<TranscriptionJob> job = jobs->receive()) {
        ports::PreparationResult prep = job->capture_span->context().enter([&]() -> ports::PreparationResult {
          std::optional<TranscriptionPermit> permit = sh.in.concurrency.acquire_preparation();
          end_queue_wait(*job, sh.limit);
          if (auto failure = sh.access.get()) return fail(*failure);
          ports::PreparationResult r = sh.in.transcriber.prepare_capture(make_request(sh.in, *job));
          if (!r.ok()) sh.access.note(r.error());
          return r;
        });
        if (tx.send(PreparedJob{std::move(*job), std::move(prep)})) break;  // the worker stopped taking
      }
    } catch (...) {
      preparation_panicked = true;
    }
  });

  auto run = [&]() -> Result<void, CaptureError> {
    while (std::optional<PreparedJob> item = prepared->receive()) {
      TranscriptionJob& job = item->job;
      TranscriptionOutcome outcome = job.capture_span->context().enter([&]() -> TranscriptionOutcome {
        TranscriptionPermit permit = sh.in.concurrency.acquire();
        end_queue_wait(job, sh.limit);
        TranscriptionOutcome r = [&]() -> TranscriptionOutcome {
          if (auto failure = sh.access.get()) return fail(*failure);
          if (!item->preparation.ok()) return fail(item->preparation.error());
          const ports::CaptureTranscriptionRequest request = make_request(sh.in, job);
          if (std::unique_ptr<ports::PreparedTranscription> p = std::move(item->preparation.value())) {
            return p->finish(request);
          }
          return sh.in.transcriber.transcribe(request);
        }();
        if (!r.ok()) sh.access.note(r.error());
        return r;
      });
      VD_TRY(send_result(results, job, std::move(outcome)));
    }
    return {};
  };
  Result<void, CaptureError> outcome = run();
  prepared.reset();  // a preparation thread blocked on a hand-over sees the worker gone
  preparation.join();
  if (outcome.ok() && preparation_panicked) {
    return fail(CaptureError::transcription(TranscriberError::send_request("transcription worker thread panicked")));
  }
  return outcome;
}

Result<CoordinatorOutput, CaptureError> coordinate(RunShared& sh, channel::Receiver<TranscriptionResult>& results) {
  const CaptureRunInputs& in = sh.in;
  CaptureProcessingState state(in.config.merge_policy);
  uint64_t next = 1;
  std::map<uint64_t, TranscriptionResult> pending;
  std::optional<CaptureError> error;

  while (std::optional<TranscriptionResult> received = results.receive()) {
    const uint64_t index = received->range.index;
    Result<void, std::error_code> reported =
        received->outcome.ok() ? in.progress.capture_succeeded() : in.progress.capture_failed();
    if (reported.ok() && received->outcome.ok()) {
      reported = in.logger.info("transcription response received for capture " + std::to_string(index));
    }
    if (!reported.ok() && !error) error = CaptureError::logger_write(reported.error());
    pending.erase(index);
    pending.emplace(index, std::move(*received));

    while (!error) {
      auto it = pending.find(next);
      if (it == pending.end()) break;
      TranscriptionResult result = std::move(it->second);
      pending.erase(it);
      performance::joined(result.capture_span_id);
      std::lock_guard lock(sh.store_mutex);
      auto processed = process_transcription_result(result.range, std::move(result.outcome), in.fixed_speaker_name,
                                                    in.logger, in.store, state);
      if (!processed.ok()) {
        error = processed.error();
      } else {
        ++next;
      }
    }
  }
  if (error) return fail(std::move(*error));

  {
    std::lock_guard lock(sh.store_mutex);
    std::vector<domain::MergedTranscriptSegment> tail = std::exchange(state.merger.segments, {});
    auto persisted = in.store.persist_merged_segments(tail);
    if (!persisted.ok()) return fail(CaptureError::persistence(persisted.error()));
    state.segments.insert(state.segments.end(), std::make_move_iterator(tail.begin()),
                          std::make_move_iterator(tail.end()));
  }
  if (!state.failures.empty()) {
    const auto succeeded = state.transcripts.size();
    const auto failed = state.failures.size();
    VD_TRY(logged(in.logger.info("capture run completed with partial transcription failures: succeeded=" +
                                 std::to_string(succeeded) + " failed=" + std::to_string(failed) +
                                 " total=" + std::to_string(succeeded + failed))));
  }
  return CoordinatorOutput{std::move(state.transcripts), std::move(state.segments), std::move(state.failures)};
}

}  // namespace vd::usecase::capture_workers
