// The speakers page: the searchable list of registered voices, one speaker's details (sample, person
// summary, rename, delete), the own voice and the registration form.
import { useCallback, useEffect, useRef, useState } from "react";
import { Dialog as AriaDialog, DialogTrigger, Heading, Popover } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { DialogShell } from "../components/DialogShell";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { SpeakerBadge } from "../components/SpeakerBadge";
import { useSnackbar } from "../components/Snackbar";
import { useFacade } from "../native/FacadeContext";
import type { OwnVoice, RegisteredSpeaker } from "../native/facade/speakers";
import { errorText } from "../shared/errors";
import { sharedNames, visibleSpeakers } from "./model";
import { PersonSummary } from "./PersonSummary";
import { RegistrationForm, type FormMode } from "./RegistrationForm";
import { SamplePlayer } from "./SamplePlayer";
import "./speakers.css";
import { useLatestRequest } from "../shared/useLatestRequest";
import { focusedElement } from "../shared/focusReturn";

type Dialog =
  | { kind: "register"; mode: Exclude<FormMode, "inline">; replacing?: RegisteredSpeaker; fromOwn?: boolean }
  | { kind: "rename"; speaker: RegisteredSpeaker }
  | { kind: "delete"; speaker: RegisteredSpeaker }
  | { kind: "own" };

export interface SpeakersPageProps {
  ready: boolean;
}

export function SpeakersPage({ ready }: SpeakersPageProps) {
  useLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar();
  const [speakers, setSpeakers] = useState<RegisteredSpeaker[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [own, setOwn] = useState<OwnVoice | null>(null);
  const [ownError, setOwnError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [revision, setRevision] = useState(0);
  const listRequest = useLatestRequest();
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const search = useRef<HTMLInputElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);

  const loadOwn = useCallback(async (): Promise<OwnVoice | null> => {
    try {
      const reply = await facade.ownSpeaker();
      setOwn(reply);
      setOwnError(null);
      return reply;
    } catch (reason) {
      setOwnError(errorText(reason));
      return null;
    }
  }, [facade]);

  const reload = useCallback(
    async (select?: string) => {
      const mine = listRequest.begin();
      setListError(null);
      const ownReply = loadOwn();
      try {
        const list = (await facade.listSpeakers()) as unknown as RegisteredSpeaker[];
        const ownNow = await ownReply;
        if (!mine()) return;
        setSpeakers(list);
        const wanted = select ?? selectedRef.current;
        const ordered = visibleSpeakers(list, ownNow?.id ?? null, "", "");
        setSelected(list.some((speaker) => speaker.id === wanted) ? (wanted ?? null) : (ordered[0]?.id ?? null));
      } catch (reason) {
        if (mine()) setListError(errorText(reason));
      }
    },
    [facade, loadOwn],
  );

  useEffect(() => {
    if (ready) void reload();
  }, [ready, reload]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (dialog || event.isComposing || event.repeat || !(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey) return;
      if (document.querySelector("[role=dialog], [role=alertdialog]")) return;
      const key = event.key.toLowerCase();
      if (key === "f") {
        event.preventDefault();
        search.current?.focus();
      } else if (key === "n" && ready) {
        event.preventDefault();
        // The dialog gives focus back to where it was opened from (the search field, a list row); with
        // nothing focused, to Add Speaker.
        if (!focusedElement()) addButton.current?.focus();
        setDialog({ kind: "register", mode: "new" });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dialog, ready]);

  const ownId = own?.id ?? null;
  const shown = speakers ? visibleSpeakers(speakers, ownId, query, t("Me")) : [];
  const shared = sharedNames(speakers ?? []);
  const speaker = speakers?.find((entry) => entry.id === selected) ?? null;
  const ownUnset = own !== null && !ownError && speakers !== null && !listError && !speakers.some((entry) => entry.id === ownId);
  const afterChange = (text: string, select?: string) => {
    setDialog(null);
    setQuery("");
    setRevision((n) => n + 1);
    snackbar.show(text);
    return reload(select);
  };

  const moveSelection = (step: number) => {
    if (shown.length === 0) return;
    const at = shown.findIndex((entry) => entry.id === selected);
    const next = at < 0 ? (step > 0 ? 0 : shown.length - 1) : Math.min(shown.length - 1, Math.max(0, at + step));
    setSelected(shown[next].id);
  };

  const emptyText = speakers === null ? (listError ? t("Could not load speakers.") : t("Loading speakers…")) : query.trim() ? t("No matching speakers.") : t("No speakers yet.");

  return (
    <div className="speakers-page">
      <div className="speakers-list-pane">
        <input
          ref={search}
          type="search"
          className="speakers-search"
          aria-label={t("Search speakers")}
          placeholder={t("Search speakers…")}
          title={t("Separate words with spaces to match all of them")}
          value={query}
          onChange={(event) => setQuery(event.currentTarget.value)}
          onKeyDown={(event) => {
            // Ctrl+N is Add Speaker here too (the window's shortcut wins), so only Ctrl+P keeps its list meaning.
            const down = event.key === "ArrowDown";
            const up = event.key === "ArrowUp" || (event.ctrlKey && event.key === "p");
            if (down || up) {
              event.preventDefault();
              moveSelection(down ? 1 : -1);
            }
          }}
        />
        {listError ? (
          <div role="alert" className="speakers-notice" data-tone="error">
            <p>{listError}</p>
            <Button onPress={() => void reload()}>{t("Retry")}</Button>
          </div>
        ) : null}
        {ownError ? (
          <div role="alert" className="speakers-notice" data-tone="error">
            <strong>{t("Could not load your voice setting")}</strong>
            <p>{ownError}</p>
            <Button onPress={() => void loadOwn()}>{t("Retry")}</Button>
          </div>
        ) : null}
        {ownUnset ? (
          <div className="speakers-hint">
            <strong>{t("Me: not set")}</strong> {t("Choose which speaker is you.")}
          </div>
        ) : null}
        {shown.length === 0 ? (
          <p className="speakers-empty">{emptyText}</p>
        ) : (
          <ul className="speakers-list" role="listbox" aria-label={t("Speakers")}>
            {shown.map((entry) => (
              <li key={entry.id} role="option" aria-selected={entry.id === selected} onClick={() => setSelected(entry.id)}>
                <SpeakerBadge id={entry.id} displayName={entry.display_name} />
                {shared.has(entry.display_name) ? <span className="speakers-id">{entry.id}</span> : null}
                {entry.id === ownId ? <span className="speakers-me">{t("Me")}</span> : null}
              </li>
            ))}
          </ul>
        )}
      </div>
      <section className="speakers-detail" aria-label={t("Speaker details")}>
        <div className="speakers-toolbar">
          <Button onPress={() => void reload()} isDisabled={!ready}>
            {t("Refresh speakers")}
          </Button>
          {own?.editable ? (
            <YourVoicePopover
              label={ownId ? t("Edit your voice") : t("Register your voice")}
              disabled={!ready || speakers === null || Boolean(listError) || Boolean(ownError)}
              onChoose={() => setDialog({ kind: "own" })}
              onRegister={() => setDialog({ kind: "register", mode: "own", fromOwn: true })}
            />
          ) : null}
          <Button ref={addButton} variant="primary" isDisabled={!ready} onPress={() => setDialog({ kind: "register", mode: "new" })}>
            {t("Add Speaker")}
          </Button>
        </div>
        {speaker ? (
          <div className="speakers-detail-body">
            <div className="speakers-heading">
              <h1>
                <SpeakerBadge id={speaker.id} displayName={speaker.display_name} />
              </h1>
              <span>
                {t("Speaker ID:")} <code>{speaker.id}</code>
              </span>
              <Button variant="link" onPress={() => setDialog({ kind: "rename", speaker })}>
                {t("Edit name")}
              </Button>
            </div>
            <VoiceSample
              key={`${speaker.id}:${revision}`}
              speaker={speaker}
              active={dialog === null}
              onReplace={() => setDialog({ kind: "register", mode: "replace", replacing: speaker })}
            />
            <PersonSummary id={speaker.id} />
            <Button variant="danger" onPress={() => setDialog({ kind: "delete", speaker })}>
              {t("Delete speaker")}
            </Button>
          </div>
        ) : (
          <div className="speakers-empty-detail">
            {ready ? <h1>{speakers === null && !listError ? t("Loading speakers…") : t("Your speakers")}</h1> : null}
            <p>{ready ? t("Add a voice sample to recognize someone in your conversations.") : t("Could not load settings. Please restart the app.")}</p>
          </div>
        )}
      </section>
      {snackbar.element}
      {dialog?.kind === "register" ? (
        <RegisterDialog
          mode={dialog.mode}
          replacing={dialog.replacing}
          onClose={() => setDialog(dialog.fromOwn ? { kind: "own" } : null)}
          complete={(id) => afterChange(dialog.mode === "own" ? t("Your voice updated.") : t("Speaker saved."), id)}
        />
      ) : null}
      {dialog?.kind === "rename" ? (
        <RenameSpeakerDialog speaker={dialog.speaker} onClose={() => setDialog(null)} onDone={() => afterChange(t("Display name saved."), dialog.speaker.id)} />
      ) : null}
      {dialog?.kind === "delete" ? (
        <DeleteSpeakerDialog speaker={dialog.speaker} onClose={() => setDialog(null)} onDone={() => afterChange(t("Speaker deleted."))} />
      ) : null}
      {dialog?.kind === "own" ? (
        <OwnVoiceDialog
          speakers={speakers ?? []}
          current={ownId}
          onClose={() => setDialog(null)}
          onRegister={() => setDialog({ kind: "register", mode: "own", fromOwn: true })}
          onDone={(id) => {
            setOwn({ id, editable: true });
            void afterChange(t("Your voice updated."), id ?? undefined);
          }}
        />
      ) : null}
    </div>
  );
}

function VoiceSample({ speaker, active, onReplace }: { speaker: RegisteredSpeaker; active: boolean; onReplace(): void }) {
  useLanguage();
  const facade = useFacade();
  const [bytes, setBytes] = useState<number[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setBytes(null);
    setFailure(null);
    facade.speakerAudio(speaker.id).then(
      (reply) => live && setBytes(reply),
      (reason) => live && setFailure(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [facade, speaker.id, attempt]);
  return (
    <section className="speakers-sample" aria-label={t("Voice sample")}>
      <h2>{t("Voice sample")}</h2>
      {failure ? (
        <div role="alert" className="speakers-notice" data-tone="error">
          <strong>{t("Could not load voice sample")}</strong>
          <p>{failure}</p>
          <Button onPress={() => setAttempt((n) => n + 1)}>{t("Reload sample")}</Button>
        </div>
      ) : bytes === null ? (
        <p role="status">{t("Loading sample…")}</p>
      ) : (
        <>
          <SamplePlayer bytes={bytes} active={active} />
          <p>
            {t("This sample helps recognize")} <strong>{speaker.display_name}</strong> {t("in future transcriptions.")}{" "}
            <Button variant="link" onPress={onReplace}>
              {t("Replace sample")}
            </Button>
          </p>
        </>
      )}
    </section>
  );
}

function RegisterDialog(props: {
  mode: Exclude<FormMode, "inline">;
  replacing?: RegisteredSpeaker;
  onClose(): void;
  complete(id: string): Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const title = props.mode === "replace" ? t("Replace voice sample") : props.mode === "own" ? t("Register your voice") : t("Add Speaker");
  return (
    <DialogShell title={title} isOpen onClose={props.onClose} busy={busy} width={560}>
      <RegistrationForm mode={props.mode} replacing={props.replacing} onCancel={props.onClose} onBusy={setBusy} complete={(id) => props.complete(id)} />
    </DialogShell>
  );
}

function RenameSpeakerDialog({ speaker, onClose, onDone }: { speaker: RegisteredSpeaker; onClose(): void; onDone(): Promise<void> }) {
  useLanguage();
  const facade = useFacade();
  const [name, setName] = useState(speaker.display_name);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const save = async () => {
    if (saving || name.trim() === "") return;
    setSaving(true);
    setFailure(null);
    try {
      await facade.renameSpeaker(speaker.id, name.trim());
    } catch (reason) {
      setFailure(errorText(reason));
      setSaving(false);
      return;
    }
    setSaving(false);
    await onDone();
  };
  return (
    <DialogShell
      title={t("Edit display name")}
      isOpen
      dismissable
      busy={saving}
      onClose={onClose}
      footer={
        <>
          <Button isDisabled={saving} onPress={onClose}>
            {t("Cancel")}
          </Button>
          <Button variant="primary" pending={saving} pendingLabel={t("Saving…")} isDisabled={name.trim() === ""} onPress={() => void save()}>
            {t("Save name")}
          </Button>
        </>
      }
    >
      <form onSubmit={(event) => (event.preventDefault(), void save())}>
        <label className="field">
          <span>{t("Display name")}</span>
          <input required autoFocus value={name} disabled={saving} onChange={(event) => setName(event.currentTarget.value)} />
        </label>
        <p className="speakers-muted">
          {t("Saved transcripts also show this name. Speaker ID")} <strong>{speaker.id}</strong> {t("stays the same.")}
        </p>
        {failure ? <p role="alert">{failure}</p> : null}
      </form>
    </DialogShell>
  );
}

function DeleteSpeakerDialog({ speaker, onClose, onDone }: { speaker: RegisteredSpeaker; onClose(): void; onDone(): Promise<void> }) {
  useLanguage();
  const facade = useFacade();
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const remove = async () => {
    setSaving(true);
    setFailure(null);
    try {
      await facade.removeSpeaker(speaker.id);
    } catch (reason) {
      setFailure(errorText(reason));
      setSaving(false);
      return;
    }
    setSaving(false);
    await onDone();
  };
  return (
    <DialogShell
      title={t("Delete speaker?")}
      isOpen
      dismissable
      busy={saving}
      onClose={onClose}
      footer={
        <>
          <Button isDisabled={saving} onPress={onClose}>
            {t("Cancel")}
          </Button>
          <Button variant="danger" pending={saving} onPress={() => void remove()}>
            {t("Delete speaker")}
          </Button>
        </>
      }
    >
      <p>
        {t("Delete the voice sample for")} <strong>{speaker.display_name}</strong>
        {t("? Saved transcripts and their display names remain. Presets are not changed; those using this speaker will need another selection. This ID cannot be registered again.")}
      </p>
      {failure ? <p role="alert">{failure}</p> : null}
    </DialogShell>
  );
}

function OwnVoiceDialog(props: { speakers: RegisteredSpeaker[]; current: string | null; onClose(): void; onRegister(): void; onDone(id: string | null): void }) {
  useLanguage();
  const facade = useFacade();
  const notSet = "\u0000";
  const [choice, setChoice] = useState<string>(props.current && props.speakers.some((s) => s.id === props.current) ? props.current : notSet);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const known = choice === notSet || props.speakers.some((speaker) => speaker.id === choice);
  const save = async () => {
    if (saving || !known) return;
    setSaving(true);
    setFailure(null);
    try {
      const id = choice === notSet ? null : choice;
      await facade.saveOwnSpeaker(id);
      props.onDone(id);
    } catch (reason) {
      setFailure(errorText(reason));
    } finally {
      setSaving(false);
    }
  };
  return (
    <DialogShell
      title={t("Set your voice")}
      isOpen
      dismissable
      busy={saving}
      onClose={props.onClose}
      footer={
        <>
          <Button isDisabled={saving} onPress={props.onRegister}>
            {t("Register a new speaker")}
          </Button>
          <Button variant="primary" pending={saving} pendingLabel={t("Saving…")} isDisabled={!known} onPress={() => void save()}>
            {t("Set your voice")}
          </Button>
        </>
      }
    >
      <p>{t("Choose the registered speaker that is you.")}</p>
      <SingleSelectPicker
        label={t("Your voice")}
        items={[{ id: notSet, displayName: t("Not set") }, ...props.speakers.map((speaker) => ({ id: speaker.id, displayName: speaker.display_name, description: speaker.id }))]}
        value={choice}
        onChange={setChoice}
      />
      {failure ? <p role="alert">{failure}</p> : null}
    </DialogShell>
  );
}

// "Your voice": choose a registered speaker as yourself, or register your voice as a new speaker.
function YourVoicePopover(props: { label: string; disabled: boolean; onChoose(): void; onRegister(): void }) {
  const [open, setOpen] = useState(false);
  const pick = (action: () => void) => {
    setOpen(false);
    action();
  };
  return (
    <DialogTrigger isOpen={open} onOpenChange={setOpen}>
      <Button className="speakers-own-button" isDisabled={props.disabled}>
        {props.label}
      </Button>
      <Popover placement="bottom end" className="popover speakers-own-popover">
        <AriaDialog className="speakers-own-choices" aria-label={t("Your voice")}>
          <Heading slot="title">{t("Your voice")}</Heading>
          <p className="muted small">{t("Set the speaker you use as yourself.")}</p>
          <button type="button" className="speakers-own-choice" onClick={() => pick(props.onChoose)}>
            <strong>{t("Choose a registered speaker")}</strong>
            <span className="muted small">{t("No need to register the audio again.")}</span>
          </button>
          <button type="button" className="speakers-own-choice" onClick={() => pick(props.onRegister)}>
            <strong>{t("Register my voice as a new speaker")}</strong>
            <span className="muted small">{t("Register from a WAV file.")}</span>
          </button>
        </AriaDialog>
      </Popover>
    </DialogTrigger>
  );
}
