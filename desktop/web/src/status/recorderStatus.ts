// The recorder status store shared by every view that shows or changes recording, and the rules that
// turn its snapshot into the recording status label.
import { useEffect, useSyncExternalStore } from "react";
import type { Facade } from "../native/facade";
import { useFacade } from "../native/FacadeContext";
import { t } from "../i18n";
import { errorText } from "../shared/errors";
import { useTransitionStore } from "../shared/useTransitionStore";
import type { SourceRecord } from "../shared/sources";
import type { RecorderSource, RecorderReply } from "../native/wire/status";
export type { RecorderSource, RecorderReply } from "../native/wire/status";

export interface RecorderSnapshot {
  value: RecorderReply | null;
  error: string;
  stopped: boolean;
  updatedAt: number | null;
  pending: boolean;
  settingsChange: string | null;
}

export const pollInterval = 2000;

export class RecorderStatusStore {
  private current: RecorderSnapshot = { value: null, error: "", stopped: false, updatedAt: null, pending: false, settingsChange: null };
  private listeners = new Set<() => void>();
  private generation = 0;
  private running = 0;
  private inFlight: Promise<void> | null = null;
  private changes: Array<{ id: number; label: string }> = [];
  private shown: Array<{ id: number; label: string }> = [];
  private nextChange = 0;
  private retained = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private polling = false;

  constructor(private facade: Facade) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  snapshot = () => this.current;

  private set(patch: Partial<RecorderSnapshot>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  refresh(): Promise<void> {
    if (this.running > 0 || this.changes.length > 0) return Promise.resolve();
    if (this.inFlight) return this.inFlight;
    const generation = this.generation;
    this.set({ pending: true });
    const query = (async () => {
      try {
        const reply = await this.ask("status");
        if (generation === this.generation) this.set({ value: reply, error: "", stopped: false, updatedAt: Date.now() });
      } catch (failure) {
        let stopped = false;
        try {
          stopped = (await this.facade.recorderRunning()) === false;
        } catch {
          stopped = false;
        }
        if (generation === this.generation) {
          this.set(stopped ? { stopped, error: "", updatedAt: Date.now() } : { stopped, error: errorText(failure) });
        }
      } finally {
        this.inFlight = null;
        this.set({ pending: false });
      }
    })();
    this.inFlight = query;
    return query;
  }

  private ask(action: string): Promise<RecorderReply> {
    return this.facade.recorderControl(action);
  }

  private async operate<T>(work: () => Promise<T>, onSuccess: (reply: T) => Partial<RecorderSnapshot>, refreshAfter: boolean): Promise<T> {
    this.generation++;
    this.running++;
    let reply: T;
    try {
      reply = await work();
    } catch (failure) {
      this.running--;
      if (this.running === 0) await this.refresh();
      throw failure;
    }
    this.running--;
    this.set(onSuccess(reply));
    if (refreshAfter && this.running === 0) await this.refresh();
    return reply;
  }

  control(action: string): Promise<RecorderReply> {
    const work = () => (action === "start" ? this.facade.startRecorder() : this.ask(action));
    return this.operate(work, (reply) => ({ value: reply, error: "", stopped: false, updatedAt: Date.now() }), false);
  }

  stop(): Promise<void> {
    const work = () => this.facade.stopAgent();
    return this.operate(work, () => ({ value: null, stopped: true, error: "" }), false);
  }

  reconcile(): Promise<void> {
    const work = () => this.facade.reconcileRecorder();
    return this.operate(work, () => ({}), true);
  }

  takeOver(): Promise<void> {
    const work = () => this.facade.takeOverRecorder();
    return this.operate(work, () => ({}), true);
  }

  async applySources(): Promise<RecorderReply | null> {
    const running = await this.facade.recorderRunning();
    if (running === false && this.running === 0) {
      this.set({ stopped: true, error: "" });
      return null;
    }
    return this.control("apply-sources");
  }

  // The label shows while the work runs and until the status refreshed after it is in.
  async changeSettings<T>(label: string, work: () => Promise<T>): Promise<T> {
    const id = this.nextChange++;
    this.changes.push({ id, label });
    this.shown.push({ id, label });
    this.set({ settingsChange: label });
    try {
      return await work();
    } finally {
      this.changes = this.changes.filter((change) => change.id !== id);
      await this.refresh();
      this.shown = this.shown.filter((change) => change.id !== id);
      this.set({ settingsChange: this.shown.at(-1)?.label ?? null });
    }
  }

  retain(): () => void {
    this.retained++;
    if (this.retained === 1) this.startPolling();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.retained--;
      if (this.retained === 0) this.stopPolling();
    };
  }

  private startPolling(): void {
    this.polling = true;
    const loop = async () => {
      if (!this.polling) return;
      await this.refresh();
      if (!this.polling) return;
      this.timer = setTimeout(() => void loop(), pollInterval);
    };
    void loop();
  }

  private stopPolling(): void {
    this.polling = false;
    clearTimeout(this.timer);
    this.generation++;
  }
}

const stores = new WeakMap<Facade, RecorderStatusStore>();

export function recorderStatusStore(facade: Facade): RecorderStatusStore {
  let store = stores.get(facade);
  if (!store) {
    store = new RecorderStatusStore(facade);
    stores.set(facade, store);
  }
  return store;
}

// A facade that wraps another (the workspace's status-aware backend) uses the wrapped facade's store,
// so the window keeps one poll of the recorder.
export function shareRecorderStatus(wrapper: Facade, wrapped: Facade): void {
  stores.set(wrapper, recorderStatusStore(wrapped));
}

// Subscribes to the window's recorder status and keeps it polled while the calling view is shown.
// `inTransitions`: a view that only reports the status (the brand line) draws its changes as
// transitions, outside the tasks that load the workspace.
export function useRecorderStatus(retain = true, inTransitions = false) {
  const store = recorderStatusStore(useFacade());
  const synced = useSyncExternalStore(inTransitions ? noStore : store.subscribe, store.snapshot, store.snapshot);
  const deferred = useTransitionStore(inTransitions ? store.subscribe : noStore, store.snapshot);
  const snapshot = inTransitions ? deferred : synced;
  useEffect(() => (retain ? store.retain() : undefined), [store, retain]);
  return {
    ...snapshot,
    store,
    control: (action: string) => store.control(action),
    stop: () => store.stop(),
    applySources: () => store.applySources(),
  };
}

const noStore = () => () => undefined;

export type SourceClass = "not_running" | "waiting_for_audio" | "active" | "starting" | "permission_required" | "paused" | "failed";

function isApplication(source: SourceRecord | string): boolean {
  return typeof source === "string" ? source.startsWith("application:") : source.source === "application";
}

function bundleId(source: SourceRecord | string): string {
  if (typeof source === "string") return source.startsWith("application:") ? source.slice("application:".length) : source;
  return "bundle_id" in source && typeof source.bundle_id === "string" ? source.bundle_id : "";
}

export function sourceClass(entry: RecorderSource): SourceClass {
  const { kind, detail } = entry.state ?? { kind: "" };
  if (isApplication(entry.source) && kind === "unavailable") {
    if (detail === "target application is not running; waiting for launch" || detail === `capture target application is not running: ${bundleId(entry.source)}`) {
      return "not_running";
    }
    if (detail === "application audio process has not appeared") return "waiting_for_audio";
  }
  if (kind === "active" || kind === "starting" || kind === "permission_required" || kind === "paused") return kind;
  return "failed";
}

// A source that failed because the sound server cannot be reached (none running, or one named
// by PULSE_SERVER that refuses us), by the words the recorder reports it in.
const unreachableServer = /connection refused|connection terminated|sound server (cannot|could not|can't) be reached|(cannot|could not|can't) (reach|connect to) the sound server|sound server connection lost/i;

export function soundServerUnreachable(entry: RecorderSource): boolean {
  const detail = entry.state?.detail;
  return sourceClass(entry) === "failed" && typeof detail === "string" && unreachableServer.test(detail);
}

export type LabelState = "recording" | "paused" | "alert";
export interface RecordingLabel {
  state: LabelState;
  text: string;
}

// The first rule that applies wins.
export function recordingLabel(snapshot: Pick<RecorderSnapshot, "value" | "error" | "stopped" | "settingsChange">): RecordingLabel {
  const label = (state: LabelState, key: string): RecordingLabel => ({ state, text: t(key) });
  if (snapshot.settingsChange) return { state: "paused", text: snapshot.settingsChange };
  if (snapshot.stopped) return label("paused", "Stopped");
  if (snapshot.error) return label("alert", "Recording status unavailable");
  const status = snapshot.value?.status;
  if (!snapshot.value || !status) return label("paused", "Checking recording status");
  if (status.configuration?.error) return label("alert", "Recording settings could not be applied");
  if (status.state === "paused") return label("paused", "Paused");
  if (status.state === "shutting_down") return label("paused", "Saving and stopping recording");
  const sources = status.sources ?? [];
  if (sources.length === 0) return label("paused", "No recording sources configured");
  let active = 0;
  let starting = 0;
  let waiting = 0;
  let problems = 0;
  for (const source of sources) {
    const kind = sourceClass(source);
    if (kind === "active") active++;
    else if (kind === "starting") starting++;
    else if (kind === "waiting_for_audio") waiting++;
    else if (kind !== "not_running") problems++;
  }
  if (problems > 0 && active > 0) return label("alert", "Some sources cannot be recorded");
  if (problems > 0) {
    // Nothing records because the sound server is out of reach: say so, not only "check".
    const failed = sources.filter((source) => !["starting", "waiting_for_audio", "not_running"].includes(sourceClass(source)));
    return failed.every(soundServerUnreachable) ? label("alert", "Cannot reach the sound server") : label("alert", "Check recording status");
  }
  if (starting > 0) return active > 0 ? label("recording", "Recording (some sources preparing)") : label("paused", "Preparing recording");
  if (active === sources.length) return label("recording", "Recording");
  if (active > 0) return label("recording", "Recording (some sources waiting)");
  if (waiting > 0) return label("paused", "Waiting for application audio");
  return label("paused", "Waiting for application launch");
}

// The short line under the wordmark.
export function statusLine(snapshot: Pick<RecorderSnapshot, "value" | "error" | "stopped" | "settingsChange">): { text: string; pulsing: boolean } {
  const label = recordingLabel(snapshot);
  const current = !snapshot.error && !snapshot.stopped && !snapshot.settingsChange;
  const status = current ? snapshot.value?.status : null;
  const sources = status?.sources ?? [];
  if (status && status.state !== "paused" && status.state !== "shutting_down" && sources.some((s) => sourceClass(s) === "active")) {
    return { text: t("Recording"), pulsing: true };
  }
  if (status && sources.length > 0 && label.state !== "alert" && sources.every((s) => ["not_running", "waiting_for_audio"].includes(sourceClass(s)))) {
    return { text: t("Waiting for sources"), pulsing: false };
  }
  return { text: label.text, pulsing: false };
}
