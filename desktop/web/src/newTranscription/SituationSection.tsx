// The conversation situation view of the new-transcription dialog, its speaker hints and the status
// lines of the calendar suggestions.
import { useState } from "react";
import type React from "react";
import { Button } from "../components/Button";
import { Checkbox } from "../components/Layout";
import { MultiSelectPicker } from "../components/MultiSelectPicker";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { Notice, PendingStatus } from "../components/Status";
import { t, useLanguage } from "../i18n";
import type { InputMode } from "./model";
import { KIND_LABELS, KINDS, singleIdentity, situationOf, speakerStatus, suggestionLine, type Listening, type Presence, type Situation } from "./situation";
import type { SituationState } from "./useSituation";

const LISTENING: Record<Listening, string> = { headphones: "Headphones", speakers: "Loudspeakers", unknown: "Listening not specified" };
const PRESENCE: Record<Presence, string> = { alone: "Just me", group: "Several people", unknown: "People not specified" };

export interface SituationSectionProps {
  state: SituationState;
  inputMode: InputMode;
  // Application tracks of the range: bundle id and display name.
  applications: Array<{ id: string; name: string }>;
  speakers: Array<{ id: string; display_name: string }>;
  bootstrapLoading: boolean;
  // The listening estimated from the Mac's output, while the user has not chosen one.
  inferredListening: Listening | null;
  disabled: boolean;
  // The saved-preset picker, shown beside the conversation kinds (alone for file input).
  presetPicker?: React.ReactNode;
}

// Marks a field the last calendar merge changed (and still shows the merged value).
function marks(state: SituationState, pick: (s: Situation | null) => unknown) {
  const f = state.feedback;
  if (!f) return {};
  const before = JSON.stringify(pick(situationOf(f.before)) ?? null);
  const after = JSON.stringify(pick(situationOf(f.after)) ?? null);
  const now = JSON.stringify(pick(state.situation) ?? null);
  if (before === after || now !== after) return {};
  return { "data-suggestion-updated": "", ...(state.fresh ? { "data-fresh": "" } : {}) };
}

export function SituationSection(p: SituationSectionProps) {
  useLanguage();
  const { state } = p;
  const [details, setDetails] = useState(false);
  const s = state.situation;
  const names = new Map(p.speakers.map((sp) => [sp.id, sp.display_name]));
  const items = p.speakers.map((sp) => ({ id: sp.id, displayName: sp.display_name }));
  const status = speakerStatus({
    bootstrapLoading: p.bootstrapLoading,
    ownLoading: state.own.state === "loading",
    status: state.suggestionStatus,
    changedSpeakers: state.changes.speakers,
    keptEdits: Object.values(state.memory.edits).some(Boolean),
  });
  const ownNotice =
    state.own.state === "failed" ? (
      <Notice tone="warning" title={t("Conversation situation")} actions={<Button variant="link" onPress={state.retryOwn}>{t("Retry speaker identity")}</Button>}>
        {t("Could not check your speaker identity. Manual selection is available.")}
      </Notice>
    ) : null;

  if (p.inputMode === "file") {
    return (
      <section className="nt-section">
        {p.presetPicker}
        {status ? <p className="muted small">{t(status)}</p> : null}
        {ownNotice}
      </section>
    );
  }

  const pendingSuggestions = state.suggestionStatus === "checking" || state.suggestionStatus === "loading";
  const single = s ? singleIdentity(s) : false;
  const localPicker = s && s.kind !== "media" && !single;
  const remotePicker = s && (s.kind === "online" || s.kind === "media");
  const speakerNames = (ids: string[]) => ids.map((id) => names.get(id) ?? t("Unavailable: {0}", id));
  const summary = s
    ? [
        ...(s.kind === "online" ? [t(LISTENING[s.listening]), t(PRESENCE[s.local_presence])] : []),
        ...(s.local_speakers.length > 0 ? speakerNames(s.local_speakers) : [t(single ? "Name later" : "Identify speakers automatically")]),
      ].join(" · ")
    : "";
  const ownItems = [
    { id: "", displayName: t("Name later") },
    ...items,
    ...(s?.local_speakers[0] && !names.has(s.local_speakers[0]) ? [{ id: s.local_speakers[0], displayName: t("Unavailable: {0}", s.local_speakers[0]) }] : []),
  ];
  const choose = (kind: Situation["kind"]) => state.change(kind);
  const patch = (change: Parameters<SituationState["change"]>[1]) => s && state.change(s.kind, change);

  return (
    <section className="nt-section nt-situation" aria-labelledby="nt-situation-heading">
      <h3 id="nt-situation-heading">{t("Conversation situation")}</h3>
      <div className="nt-row">
        <span className="nt-field-label" id="nt-kind-label">
          {t("What kind of conversation?")}
        </span>
        {!s ? <span className="muted small">{t("Not selected")}</span> : null}
      </div>
      <div className="nt-kinds-row">
        <div className="nt-kinds" role="radiogroup" aria-labelledby="nt-kind-label" {...marks(state, (x) => x?.kind)}>
          {KINDS.map((kind) => (
            <button
              key={kind}
              type="button"
              role="radio"
              className="nt-kind"
              aria-checked={s?.kind === kind}
              disabled={p.disabled}
              onClick={() => choose(kind)}
            >
              {t(KIND_LABELS[kind])}
            </button>
          ))}
        </div>
        {p.presetPicker}
      </div>
      {state.suggestionFailed ? (
        <Notice
          tone={state.suggestionFailed === "access" ? "warning" : "error"}
          title={t("Automatic suggestions")}
          actions={<Button variant="link" onPress={state.retrySuggestions}>{t("Retry suggestions")}</Button>}
        >
          {t(state.suggestionFailed === "access" ? "Could not confirm automatic suggestion access. You can configure settings manually." : "Could not fill in settings from your calendar. You can configure them manually.")}
        </Notice>
      ) : null}
      <PendingStatus pending={state.prefsSave.saving}>{state.prefsSave.saving ? t("Saving start preferences…") : null}</PendingStatus>
      {state.prefsSave.failed ? (
        <Notice tone="warning" title={t("Conversation situation")} actions={<Button variant="link" onPress={state.retryPrefs}>{t("Retry")}</Button>}>
          {t("Could not save settings for next time. Your current choices are kept.")}
        </Notice>
      ) : null}
      {ownNotice}
      {s && (s.kind === "online" || s.kind === "media") ? (
        <div className="nt-row" role="group" aria-label={t("Target applications")} {...marks(state, (x) => x?.applications)}>
          <span className="nt-field-label">{t("Target applications")}</span>
          {p.applications.length === 0 ? <span className="muted small">{t("No recorded applications in this range.")}</span> : null}
          {p.applications.map((app) => (
            <Checkbox
              key={app.id}
              isDisabled={p.disabled}
              isSelected={s.applications.includes(app.id)}
              onChange={(on) => patch({ applications: on ? [...s.applications, app.id] : s.applications.filter((id) => id !== app.id) })}
            >
              {app.name}
            </Checkbox>
          ))}
          {p.applications.length > 0 && s.applications.length === 0 ? <span className="error-text small">{t("Choose a target application.")}</span> : null}
        </div>
      ) : null}
      {s && s.kind !== "media" ? (
        <div className="nt-row">
          <span className="nt-field-label">{t("Transcription settings")}</span>
          <span className="nt-summary" {...marks(state, (x) => [x?.listening, x?.local_presence, x?.local_speakers])}>
            {summary}
          </span>
          {s.kind === "online" || s.kind === "memo" ? (
            <Button variant="link" isDisabled={p.disabled} aria-expanded={details} onPress={() => setDetails((d) => !d)}>
              {t(details ? "Done" : "Change")}
            </Button>
          ) : null}
        </div>
      ) : null}
      {s && details && (s.kind === "online" || s.kind === "memo") ? (
        <div className="nt-details">
          {s.kind === "online" ? (
            <>
              <Choice
                label={t("How did you hear the other side?")}
                value={state.memory.listeningChosen || !p.inferredListening ? s.listening : p.inferredListening}
                options={[
                  ["headphones", "Headphones"],
                  ["speakers", "Loudspeakers"],
                  ["unknown", "Not sure"],
                ]}
                disabled={p.disabled}
                onChange={(v) => patch({ listening: v as Listening })}
              />
              <Choice
                label={t("People on this side")}
                value={s.local_presence}
                options={[
                  ["unknown", "Not sure"],
                  ["alone", "Just me"],
                  ["group", "Several people"],
                ]}
                disabled={p.disabled}
                onChange={(v) => patch({ local_presence: v as Presence })}
              />
            </>
          ) : null}
          {single ? <span className="nt-field-label">{t("Your name (optional)")}</span> : null}
          {single ? (
            <SingleSelectPicker
              label={t("Your name (optional)")}
              items={ownItems}
              value={s.local_speakers[0] ?? ""}
              isDisabled={p.disabled}
              onChange={(id) => patch({ local_speakers: id ? [id] : [] })}
            />
          ) : null}
        </div>
      ) : null}
      {s?.kind === "online" && !state.memory.listeningChosen && p.inferredListening && p.inferredListening !== "unknown" ? (
        <p className="muted small">{t("Listening is estimated from the Mac output during recording.")}</p>
      ) : null}
      {s?.kind === "online" && s.listening === "unknown" ? (
        <p className="muted small">{t("Choose how you listened to enable echo reduction. Until then, microphone speech is kept without echo reduction.")}</p>
      ) : null}
      {localPicker || remotePicker ? (
        <div className="nt-hints" role="group" aria-label={t("Optional speaker hints")}>
          <span className="nt-field-label">{t("Optional speaker hints")}</span>
          {localPicker ? (
            <div {...marks(state, (x) => x?.local_speakers)} data-pending={(pendingSuggestions && !state.memory.edits.localSpeakers) || undefined}>
              <MultiSelectPicker
                kind="speakers"
                label={t("People here (optional)")}
                items={items}
                value={s!.local_speakers}
                attendeeIds={state.calendarSpeakers}
                status={status ? t(status) : undefined}
                help={pendingSuggestions && !state.memory.edits.localSpeakers ? t("Matching speakers are added automatically. You can edit or start now.") : undefined}
                isDisabled={p.disabled}
                onChange={(ids) => patch({ local_speakers: ids })}
              />
            </div>
          ) : null}
          {remotePicker ? (
            <div {...marks(state, (x) => x?.remote_speakers)} data-pending={(pendingSuggestions && !state.memory.edits.remoteSpeakers) || undefined}>
              <MultiSelectPicker
                kind="speakers"
                label={t("People in app audio (optional)")}
                items={items}
                value={s!.remote_speakers}
                attendeeIds={state.calendarSpeakers}
                status={!localPicker && status ? t(status) : undefined}
                help={!localPicker && pendingSuggestions && !state.memory.edits.remoteSpeakers ? t("Matching speakers are added automatically. You can edit or start now.") : undefined}
                isDisabled={p.disabled}
                onChange={(ids) => patch({ remote_speakers: ids })}
              />
            </div>
          ) : null}
        </div>
      ) : status ? (
        <p className="muted small">{t(status)}</p>
      ) : null}
    </section>
  );
}

function Choice(p: { label: string; value: string; options: Array<[string, string]>; disabled: boolean; onChange(v: string): void }) {
  return (
    <div className="nt-row" role="radiogroup" aria-label={p.label}>
      <span className="nt-field-label">{p.label}</span>
      {p.options.map(([value, label]) => (
        <button key={value} type="button" role="radio" className="nt-kind" aria-checked={p.value === value} disabled={p.disabled} onClick={() => p.onChange(value)}>
          {t(label)}
        </button>
      ))}
    </div>
  );
}

// The suggestion status line, shown under the processing location.
export function SuggestionLine({ state, readinessSignIn, onSignIn }: { state: SituationState; readinessSignIn: boolean; onSignIn?: () => void }) {
  useLanguage();
  const line = suggestionLine({
    status: state.suggestionStatus,
    signIn: state.signIn,
    sessionExpired: state.sessionExpired,
    changedSources: state.changes.sources,
    keptEdits: Object.values(state.memory.edits).some(Boolean),
  });
  if (!line) return null;
  const pending = state.suggestionStatus === "checking" || state.suggestionStatus === "loading";
  return (
    <div className="nt-suggestion-line" data-status={state.suggestionStatus}>
      {pending ? (
        <PendingStatus pending>{`${t(line.prefix)}: ${t(line.text)}`}</PendingStatus>
      ) : (
        <span role="status" className="muted">{`${t(line.prefix)}: ${t(line.text)}${line.extra ? ` ${t(line.extra)}` : ""}`}</span>
      )}
      {state.suggestionStatus === "blocked" && state.signIn && !readinessSignIn && onSignIn ? (
        <Button variant="link" onPress={onSignIn}>
          {t("Sign in for automatic suggestions")}
        </Button>
      ) : null}
    </div>
  );
}
