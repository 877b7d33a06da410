// On-device preparation: which texts a status shows and when preparation can start.
import type { Component, LocalStatus } from "../native/wire/setup";

export const components = ["speech", "diarization", "identification", "summary"] as const;
export type ComponentName = (typeof components)[number];

export const componentLabels: Record<ComponentName, string> = {
  speech: "settings.component.speech",
  diarization: "Separate speakers",
  identification: "Identify registered voices",
  summary: "settings.component.summary",
};

const stateLabels: Record<string, string> = {
  ready: "settings.state.ready",
  preparing: "Preparing",
  download_required: "settings.state.download-required",
  action_required: "settings.state.action-required",
  unsupported: "settings.state.not-here",
};

// The badge text key and tone of a component (every badge is "Unconfirmed" while the read failed).
export function badgeOf(component: Component | undefined, readFailed: boolean): { key: string; tone: "success" | "warning" } {
  if (readFailed) return { key: "settings.state.unconfirmed", tone: "warning" };
  const state = component?.state ?? "";
  return { key: stateLabels[state] ?? "settings.state.unavailable", tone: state === "ready" ? "success" : "warning" };
}

const reasonTexts: Record<string, string> = {
  prepare_runtime: "Processing assets need download or verification. Start preparation to continue.",
  repair_app: "App processing assets need repair. Reinstall the latest version.",
  enable_intelligence: "Enable Apple Intelligence in System Settings.",
  system: "macOS is preparing summaries. Check again later.",
  // What this computer cannot do at all: the roads that do work instead of a preparation.
  language: "Not available on this computer: on-device speech recognition here is English only. Choose English, or use your own API key or Zozovezor cloud processing for this language.",
  os: "This feature requires macOS 26 or later.",
  device: "Not available on this computer. Use your own API key or Zozovezor cloud processing.",
};

// The description key of a component, or null when it has none.
export function descriptionOf(component: Component | undefined, inline: boolean, name?: ComponentName): string | null {
  const reason = component?.reason ?? "";
  if (name === "summary" && component?.state === "unsupported") return "Not available on this computer: there is no on-device language model here, so summaries are not made on the device. Transcripts are saved without one; use your own API key or Zozovezor cloud processing for summaries.";
  if (reason === "prepare_runtime" && (inline || component?.state === "preparing")) return null;
  if (reason in reasonTexts) return reasonTexts[reason];
  return component?.state === "unavailable" ? "Could not check availability. Check again." : null;
}

// Whether "Start preparation" has something to do for this status.
export function preparationNeeded(status: LocalStatus): boolean {
  if (status.diarization?.reason === "prepare_runtime" || status.identification?.reason === "prepare_runtime") return true;
  const speech = status.speech;
  return speech?.state !== "ready" && speech?.state !== "unsupported" && speech?.reason !== "repair_app";
}

export interface ProgressView {
  // The status text key and its step number (null: no step number).
  step: number | null;
  key: string;
  percent: number | null;
  sizes: string | null;
}

const phases: Record<string, [number, string]> = {
  download: [1, "Downloading processing assets…"],
  extract: [2, "Extracting processing assets…"],
  verify: [3, "Verifying processing assets and inference…"],
};

const megabytes = (bytes: number) => (bytes / 1_000_000).toFixed(1);

// The progress block while preparation runs outside the speech phase; null when it does not show.
export function progressOf(status: LocalStatus | null): ProgressView | null {
  if (!status?.running || status.phase === "speech" || status.speech?.state === "preparing") return null;
  const phase = phases[status.phase ?? ""];
  const view: ProgressView = { step: phase ? phase[0] : null, key: phase ? phase[1] : "Checking available features…", percent: null, sizes: null };
  const received = status.received_bytes;
  const total = status.total_bytes;
  if (status.phase === "download" && typeof received === "number" && typeof total === "number" && total > 0 && received >= 0) {
    view.percent = Math.min(100, Math.max(0, Math.floor((received / total) * 100)));
    view.sizes = `${megabytes(received)} / ${megabytes(total)} MB`;
  }
  return view;
}
