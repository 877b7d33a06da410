// The recording controls and the recording sources: each change of the list saves it at once and
// asks the recorder to apply it; the section tells apart unsaved, saved, applied and deferred states.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { Button, LoadingWave } from "../../components/Button";
import { Disclosure, SettingsRow, SettingsSection, Switch } from "../../components/Layout";
import { Notice, StatusBadge, type Tone } from "../../components/Status";
import { SourceLabel, usePresentationCache, useSourceName } from "../../components/SourceLabel";
import { useFacade } from "../../native/FacadeContext";
import { recordingLabel, sourceClass, useRecorderStatus, type RecorderSource, type SourceClass } from "../../status/recorderStatus";
import { sourceKey, type SourceEntry } from "../../shared/sources";
import { applicationBadges, applicationState, type SourcesSettings } from "./model";
import { useApplicationChooser } from "../../components/ApplicationChooser";
import { errorText, useMounted, usePage } from "./shared";

const classBadges: Record<SourceClass, { key: string; tone: Tone; quiet?: boolean }> = {
  active: { key: "Source: Recording", tone: "active" },
  paused: { key: "Source: Paused", tone: "neutral" },
  not_running: { key: "App not running", tone: "neutral", quiet: true },
  waiting_for_audio: { key: "Waiting for audio", tone: "neutral", quiet: true },
  failed: { key: "Cannot record", tone: "warning" },
  permission_required: { key: "Recording permission required", tone: "error" },
  starting: { key: "Source: Preparing", tone: "neutral" },
};

function recordedKey(entry: RecorderSource): string {
  return typeof entry.source === "string" ? entry.source : sourceKey(entry.source);
}

const sameList = (a: readonly SourceEntry[], b: readonly SourceEntry[]) => JSON.stringify(a) === JSON.stringify(b);

// The recording status row with its start, pause or resume and stop controls.
export function RecordingControls() {
  useLanguage();
  const recorder = useRecorderStatus();
  const [running, setRunning] = useState<string | null>(null);
  const [failure, setFailure] = useState("");
  const mounted = useMounted();
  const label = recordingLabel(recorder);
  const usable = Boolean(recorder.value?.status) && !recorder.stopped && !recorder.error;
  const paused = recorder.value?.status?.state === "paused";
  const run = async (name: string, work: () => Promise<unknown>) => {
    if (running) return;
    setRunning(name);
    setFailure("");
    try {
      await work();
    } catch (error) {
      if (mounted.current) setFailure(errorText(error));
    } finally {
      if (mounted.current) setRunning(null);
    }
  };
  const tone: Tone = label.state === "alert" ? "error" : label.state === "recording" ? "active" : "neutral";
  return (
    <>
      <SettingsRow
        label={t("Recording status")}
        description={t("Each source is recorded separately. Recording continues when you close the window.")}
        status={
          recorder.settingsChange ? (
            <span className="muted" role="status">
              <LoadingWave /> {recorder.settingsChange}
            </span>
          ) : (
            <StatusBadge tone={tone}>{label.text}</StatusBadge>
          )
        }
        control={
          <>
            {usable ? (
              <Button onPress={() => void run(paused ? "resume" : "pause", () => recorder.control(paused ? "resume" : "pause"))} isDisabled={running !== null}>
                {paused ? t("Resume") : t("Pause")}
              </Button>
            ) : (
              <Button onPress={() => void run("start", () => recorder.control("start"))} isDisabled={running !== null}>
                {t("Start recording")}
              </Button>
            )}
            <Button
              onPress={() => void run("stop", () => recorder.stop())}
              isDisabled={recorder.stopped || (!recorder.value?.status && !recorder.error) || (running !== null && running !== "stop")}
              pending={running === "stop"}
              pendingLabel={t("Saving and stopping recording…")}
            >
              {t("Stop recording and quit agent")}
            </Button>
          </>
        }
      />
      {failure ? <Notice title={t("Could not complete the recording operation")}>{failure}</Notice> : null}
      {recorder.error ? <Notice title={t("Could not retrieve recording status")}>{recorder.error}</Notice> : null}
    </>
  );
}

function SourceRowView({
  entry,
  recorded,
  onToggle,
  onRemove,
  isDisabled,
}: {
  entry: SourceEntry;
  recorded: RecorderSource | undefined;
  onToggle: (enabled: boolean) => void;
  onRemove: () => void;
  isDisabled: boolean;
}) {
  const { name } = useSourceName(entry.source, entry.display_name);
  const kind = recorded ? sourceClass(recorded) : null;
  const badge = kind
    ? classBadges[kind]
    : { key: entry.enabled ? "Not applied" : "Setting: Disabled", tone: "neutral" as Tone, quiet: false };
  const microphone = entry.source.source === "microphone";
  const hideDescription = kind === "not_running" || kind === "waiting_for_audio" || (microphone && kind === "permission_required");
  const bundle = "bundle_id" in entry.source && typeof entry.source.bundle_id === "string" ? entry.source.bundle_id : null;
  const description = hideDescription ? null : recorded?.state.detail || bundle;
  return (
    <div data-source-key={sourceKey(entry.source)}>
      <SettingsRow
        label={<SourceLabel source={entry.source} fallbackName={entry.display_name} />}
        description={
          <>
            {description ? <span>{description}</span> : null}
            <span className="source-badge">
              {badge.quiet ? (
                <span className="status-badge" data-tone="neutral" data-quiet>
                  <span aria-hidden="true">○</span>
                  <span>{t(badge.key)}</span>
                </span>
              ) : (
                <StatusBadge tone={badge.tone}>{t(badge.key)}</StatusBadge>
              )}
            </span>
          </>
        }
        control={
          <>
            <Switch label={name} hideLabel isSelected={entry.enabled} onChange={onToggle} isDisabled={isDisabled} />
            <Button variant="icon" aria-label={t("Remove source {0}", name)} onPress={onRemove} isDisabled={isDisabled}>
              <span aria-hidden="true">×</span>
            </Button>
          </>
        }
      />
    </div>
  );
}

export function RecordingSources({ focusSource, onEnabledCount }: { focusSource?: string; onEnabledCount: (count: number | null) => void }) {
  useLanguage();
  const facade = useFacade();
  const chooser = useApplicationChooser();
  const page = usePage();
  const recorder = useRecorderStatus();
  const cache = usePresentationCache();
  const mounted = useMounted();
  const [saved, setSaved] = useState<SourcesSettings | null>(null);
  const [list, setList] = useState<SourceEntry[]>([]);
  const [dirty, setDirty] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [busy, setBusy] = useState<"save" | "add" | "permission" | null>(null);
  const [saveFailed, setSaveFailed] = useState(false);
  const [failure, setFailure] = useState<{ apply: boolean; text: string } | null>(null);
  const [micFailure, setMicFailure] = useState("");
  const inFlight = useRef(false);
  const focused = useRef(false);
  const state = useRef({ saved, list, saveFailed });
  state.current = { saved, list, saveFailed };

  useEffect(() => {
    if (!page.active || saved) return;
    let live = true;
    facade.recordingSources().then(
      (reply) => {
        if (!live) return;
        const settings = { revision: Number(reply.revision ?? 0), sources: reply.sources ?? [] };
        cache?.rememberNames(settings.sources);
        setSaved(settings);
        setList(settings.sources);
        setLoadError("");
      },
      (error) => live && setLoadError(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, [page.active, saved, facade, cache]);

  // Focus the switch of the source the dialog was opened for, once the list is there.
  useEffect(() => {
    if (!saved || !focusSource || focused.current) return;
    focused.current = true;
    requestAnimationFrame(() => {
      document.querySelector<HTMLInputElement>(`[data-source-key="${CSS.escape(focusSource)}"] input[role="switch"], [data-source-key="${CSS.escape(focusSource)}"] input`)?.focus();
    });
  }, [saved, focusSource]);

  const status = recorder.value?.status ?? null;
  const configuration = status?.configuration ?? null;
  const savedRevision = saved?.revision ?? null;
  const appliedNow = Boolean(status && !recorder.stopped && configuration && configuration.applied_revision === savedRevision && !configuration.error);

  // The list saved elsewhere meanwhile (another window, the command line): the recorder reads the saved
  // revision from the file at each status, and a newer one than shown here is loaded anew.
  const fileRevision = configuration?.saved_revision;
  useEffect(() => {
    if (!saved || dirty || inFlight.current || typeof fileRevision !== "number") return;
    if (fileRevision > saved.revision) setSaved(null);
  }, [fileRevision, saved, dirty]);

  // A pending apply clears itself once the recorder reports the saved revision applied without error.
  useEffect(() => {
    if (appliedNow && failure?.apply) setFailure(null);
  }, [appliedNow, failure]);

  const enabledCount = saved && !dirty ? list.filter((entry) => entry.enabled).length : null;
  useEffect(() => {
    if (enabledCount !== null) onEnabledCount(enabledCount);
  }, [enabledCount, onEnabledCount]);

  // Saves `next` when it differs from the saved list (or an earlier save failed), then applies it.
  const persist = async (next: SourceEntry[]) => {
    const current = state.current;
    if (!current.saved) return;
    setList(next);
    setDirty(true);
    setFailure(null);
    let applying = false;
    try {
      let settings = current.saved;
      if (!sameList(next, current.saved.sources) || current.saveFailed) {
        const reply = (await facade.saveRecordingSources(current.saved.revision, next)) as { revision?: unknown; sources?: SourceEntry[] };
        settings = { revision: Number(reply?.revision ?? current.saved.revision), sources: reply?.sources ?? next };
        if (!mounted.current) return;
        cache?.rememberNames(settings.sources);
        setSaved(settings);
        setList(settings.sources);
        setSaveFailed(false);
      }
      setDirty(false);
      applying = true;
      const reply = await recorder.applySources();
      if (!mounted.current) return;
      if (reply === null) {
        page.showSnackbar(t("Recording settings saved. They will apply when recording next starts."));
      } else {
        const applied = reply.status?.configuration;
        if (applied && applied.applied_revision === settings.revision && !applied.error) {
          page.showSnackbar(t("Recording settings saved and applied."));
        } else {
          setFailure({ apply: true, text: applied?.error || t("Could not confirm application. Check the recorder and retry applying settings.") });
        }
      }
    } catch (error) {
      if (!mounted.current) return;
      if (!applying) setSaveFailed(true);
      setFailure({ apply: applying, text: errorText(error) });
    }
  };

  const guarded = async (kind: "save" | "add" | "permission", work: () => Promise<void>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(kind);
    try {
      await work();
    } finally {
      inFlight.current = false;
      if (mounted.current) setBusy(null);
    }
  };

  const addApplication = () =>
    guarded("add", async () => {
      let chosen: SourceEntry | null;
      try {
        chosen = await chooser.choose(state.current.list);
      } catch (error) {
        if (mounted.current) setFailure({ apply: false, text: errorText(error) });
        return;
      }
      if (!chosen || !mounted.current) return;
      const key = sourceKey(chosen.source);
      if (state.current.list.some((entry) => sourceKey(entry.source) === key)) {
        setFailure({ apply: false, text: t("This app has already been added.") });
        return;
      }
      await persist([...state.current.list, chosen]);
    });


  const appState = applicationState({ dirty, savedRevision, recorder: recorder.value, stopped: recorder.stopped, applyFailed: Boolean(failure?.apply) });
  const badge = applicationBadges[appState];
  const hasMicrophone = list.some((entry) => entry.source.source === "microphone");
  const recordedSources = status?.sources ?? [];
  const recordedFor = (entry: SourceEntry) => recordedSources.find((candidate) => recordedKey(candidate) === sourceKey(entry.source));
  const micRecorded = recordedSources.find((candidate) => recordedKey(candidate) === "microphone");
  const micDenied = micRecorded !== undefined && sourceClass(micRecorded) === "permission_required";
  const appliedDiffers = Boolean(status && !recorder.stopped && configuration && configuration.applied_revision !== savedRevision);
  const showRetry = dirty || Boolean(failure?.apply) || saveFailed || appliedDiffers;
  const configurationError = configuration?.error && configuration.error !== failure?.text ? configuration.error : "";

  return (
    <SettingsSection
      title={t("Settings: Recording sources")}
      status={
        !saved ? null : busy === "save" || busy === "add" ? (
          <span className="muted" role="status">
            <LoadingWave /> {t("Saving recording settings…")}
          </span>
        ) : (
          <StatusBadge tone={badge.tone}>{t(badge.key)}</StatusBadge>
        )
      }
      description={saved && appState === "deferred" ? t("Recording settings saved. They will apply when recording next starts.") : undefined}
      feedback={
        <>
          {failure ? <Notice title={failure.apply ? t("Saved · Could not apply") : undefined}>{failure.text}</Notice> : null}
          {configurationError ? <Notice title={t("Could not apply settings")}>{configurationError}</Notice> : null}
          {micFailure ? <Notice title={t("Could not open microphone settings")}>{micFailure}</Notice> : null}
        </>
      }
      support={
        saved ? (
          <>
            <div className="notice-actions">
              {showRetry ? (
                <Button onPress={() => void guarded("save", () => persist(state.current.list))} isDisabled={busy !== null}>
                  {dirty || saveFailed ? t("Retry saving") : t("Retry applying settings")}
                </Button>
              ) : null}
              <Button
                onPress={() => void guarded("permission", async () => {
                  try {
                    await recorder.control("request-permission");
                  } catch (error) {
                    if (mounted.current) setFailure({ apply: false, text: errorText(error) });
                  }
                })}
                isDisabled={!status || busy !== null}
                pending={busy === "permission"}
              >
                {t("Check audio permissions again")}
              </Button>
            </div>
            <Disclosure title={t("Application details")}>
              <p className="small muted" data-testid="application-details">
                {t("Saved revision")} {saved.revision}
                {dirty ? t(" · Unsaved changes") : ""} {t("· Applied revision")} {configuration?.applied_revision != null ? String(configuration.applied_revision) : "—"}
              </p>
            </Disclosure>
          </>
        ) : null
      }
    >
      {loadError ? (
        <Notice title={t("Could not retrieve recording settings")}>{loadError}</Notice>
      ) : !saved ? (
        <p role="status" className="muted">
          <LoadingWave /> {t("Loading recording settings…")}
        </p>
      ) : (
        <>
          {micDenied ? (
            <Notice
              title={t("Microphone access is not authorized.")}
              actions={
                <Button
                  variant="primary"
                  onPress={() => {
                    setMicFailure("");
                    facade.openMicrophoneSettings().catch((error) => mounted.current && setMicFailure(errorText(error)));
                  }}
                >
                  {t("Open microphone settings")}
                </Button>
              }
            >
              {t("Allow the Zozovezor Recorder app in macOS System Settings > Privacy & Security > Microphone.")}
            </Notice>
          ) : null}
          {list.map((entry, index) => (
            <SourceRowView
              key={sourceKey(entry.source)}
              entry={entry}
              recorded={recordedFor(entry)}
              isDisabled={busy !== null}
              onToggle={(enabled) => void guarded("save", () => persist(list.map((item, i) => (i === index ? { ...item, enabled } : item))))}
              onRemove={() => void guarded("save", () => persist(list.filter((_, i) => i !== index)))}
            />
          ))}
          <SettingsRow
            label={t("Add a source")}
            description={t("Running apps, .app bundles, or the microphone.")}
            control={
              <>
                {!hasMicrophone ? (
                  <Button
                    isDisabled={busy !== null}
                    onPress={() =>
                      void guarded("save", () => persist([...list, { source: { source: "microphone" }, display_name: t("Microphone"), enabled: true }]))
                    }
                  >
                    {t("Add microphone")}
                  </Button>
                ) : null}
                <Button onPress={() => void addApplication()} isDisabled={busy !== null && busy !== "add"} pending={busy === "add"}>
                  {t("Add app")}
                </Button>
                {chooser.element}
              </>
            }
          />
        </>
      )}
    </SettingsSection>
  );
}
