// The registration form's sample fields: a WAV file with the section to use, or a saved
// conversation and one of its voice candidates.
import { t } from "../i18n";
import { Button } from "../components/Button";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import type { Snackbar } from "../components/Snackbar";
import { useFacade } from "../native/FacadeContext";
import type { SpeakerCandidate } from "../native/facade/speakers";
import { errorText } from "../shared/errors";
import { dateTimeText } from "../shared/format";
import type { ConversationSample, WavSample } from "./useRegistrationSample";

const sourceName = (source: string) => (source === "microphone" ? t("Microphone") : source);
const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;
const candidateSeconds = (entry: SpeakerCandidate) => `${Math.floor(entry.sample_start_in_run_ms / 1000)}s`;

export function WavSampleFields({ wav, locked }: { wav: WavSample; locked: boolean }) {
  const facade = useFacade();
  return (
    <>
      <div className="speakers-row">
        <Button
          isDisabled={locked}
          onPress={async () => {
            const chosen = await facade.chooseSpeakerFile();
            if (chosen) wav.setPath(chosen);
          }}
        >
          {t("Choose WAV file")}
        </Button>
        <span title={wav.path ?? undefined} className="speakers-file">
          {wav.path ? baseName(wav.path) : t("No file selected")}
        </span>
      </div>
      <div className="speakers-row">
        <label className="field">
          <span>{t("Start (seconds)")}</span>
          <input type="number" min={0} step={1} value={wav.start} onChange={(event) => wav.setStart(event.currentTarget.value)} />
        </label>
        <label className="field">
          <span>{t("Duration (seconds)")}</span>
          <input
            type="number"
            min={0.001}
            max={60}
            step={0.001}
            value={wav.duration}
            onChange={(event) => wav.setDuration(event.currentTarget.value)}
          />
        </label>
      </div>
    </>
  );
}

export function ConversationSampleFields({ sample, locked, snackbar }: { sample: ConversationSample; locked: boolean; snackbar: Snackbar }) {
  const facade = useFacade();
  const { entries, runId, candidates, candidate } = sample;
  return (
    <>
      <SingleSelectPicker
        label={t("Conversation")}
        items={[
          { id: "", displayName: t("Choose a conversation") },
          ...(entries ?? []).map((entry) => ({
            id: entry.run_id,
            displayName: entry.title || entry.generated_title || t("Untitled transcript"),
            description: entry.started_at_unix_ms !== null ? dateTimeText(entry.started_at_unix_ms) : undefined,
          })),
        ]}
        value={runId ?? ""}
        isDisabled={locked}
        onChange={sample.chooseConversation}
      />
      {sample.loading ? <p role="status">{t("Finding voice samples…")}</p> : null}
      {sample.loadError ? <p role="alert">{sample.loadError}</p> : null}
      {candidates && candidates.length === 0 ? (
        <div role="alert" className="speakers-notice" data-tone="warning">
          <strong>{t("No usable voice samples in this conversation")}</strong>
          <p>{t("No usable audio segment was found with a speaker who hasn't been identified speaking alone.")}</p>
          <p>{t("Choose another conversation or switch to WAV file above.")}</p>
        </div>
      ) : null}
      {candidates && candidates.length > 0 ? (
        <SingleSelectPicker
          label={t("Voice candidate")}
          items={[
            { id: "", displayName: t("Choose a voice sample") },
            ...candidates.map((entry, index) => ({
              id: String(index),
              displayName: entry.text || entry.unknown_speaker,
              description: `${entry.unknown_speaker} · ${sourceName(entry.source)} · ${candidateSeconds(entry)}`,
              searchText: `${entry.unknown_speaker} ${sourceName(entry.source)} ${candidateSeconds(entry)} ${entry.source}`,
            })),
          ]}
          value={sample.index === null ? "" : String(sample.index)}
          isDisabled={locked}
          onChange={(value) => sample.chooseCandidate(value === "" ? null : Number(value))}
        />
      ) : null}
      {candidate ? (
        <div className="speakers-candidate">
          <p>{candidate.text}</p>
          <Button
            variant="link"
            onPress={() =>
              runId &&
              facade.revealCandidateAudio(runId, candidate.preview_path).then(
                () => {
                  sample.setRevealError(null);
                  snackbar.show(t("Shown in Finder"));
                },
                (reason) => sample.setRevealError(errorText(reason)),
              )
            }
          >
            {t("Show in Finder")}
          </Button>
          {sample.revealError ? <p role="alert">{sample.revealError}</p> : null}
        </div>
      ) : null}
    </>
  );
}
