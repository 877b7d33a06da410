// Update states as the interface shows them: label, tone, busy states, error texts and release notes.
import { t } from "../i18n";
import type { Tone } from "../components/Status";

export const busyStates: ReadonlySet<string> = new Set(["checking", "downloading", "verifying", "applying"]);

const states: Record<string, { label: string; tone: Tone }> = {
  checking: { label: "Checking for updates…", tone: "neutral" },
  available: { label: "Update available", tone: "active" },
  current: { label: "Up to date", tone: "success" },
  downloading: { label: "Downloading update…", tone: "neutral" },
  verifying: { label: "Verifying update…", tone: "neutral" },
  ready: { label: "Ready to install", tone: "active" },
  applying: { label: "Restarting to install…", tone: "neutral" },
  completed: { label: "Update installed", tone: "success" },
  failed: { label: "Update failed", tone: "error" },
  cancelled: { label: "Download cancelled", tone: "neutral" },
  authentication: { label: "Distribution sign-in required", tone: "warning" },
  unavailable: { label: "Updates unavailable for this build", tone: "neutral" },
};

// "idle" and any state this interface does not know read as the plain "Updates".
export function updateStateLabel(state: string): { text: string; tone: Tone } {
  const known = Object.hasOwn(states, state) ? states[state] : { label: "Updates", tone: "neutral" as Tone };
  return { text: t(known.label), tone: known.tone };
}

const errorKeys = new Set([
  "update_jobs_running",
  "update_auth_required",
  "update_unavailable_service",
  "update_os_unsupported",
  "update_cancelled",
  "update_release_changed",
  "update_pending_install",
  "update_keychain",
]);

// The text for an update error code; unknown codes and free texts read as the generic failure.
export function updateErrorText(code: unknown): string {
  const key = String(code);
  return errorKeys.has(key) ? t(key) : t("update_failed_generic");
}

// Release notes as paragraphs: split at runs of line breaks, empty parts dropped.
export function noteParagraphs(notes: string | null | undefined): string[] {
  if (!notes) return [];
  return notes
    .split(/(?:\r?\n)+/)
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

// The workspace's notice button for a state that needs the user, or null.
export function updateNotice(state: string | undefined): { label: string; warning: boolean } | null {
  if (state === "available") return { label: t("Update available"), warning: false };
  if (state === "ready") return { label: t("Ready to install"), warning: false };
  if (state === "authentication") return { label: t("Distribution sign-in required"), warning: true };
  return null;
}
