// A lost audio output cannot be replaced inside the page that held it: its render thread stays
// stuck on the sound server that went away, and no new output starts beside it. The player that
// lost it then saves where it was and has the shell start the page again in a fresh process; the
// page comes back on the same conversation, its player showing the error at the same position,
// and the next Play builds a new output.
// The shell writes this key too, into the fresh page (shell_plugins.cpp).
const KEY = "zozovezor.player-renewal";

export interface Renewal {
  runId: string;
  position: number;
  rate: number;
  expanded: boolean;
  error: string;
}

function valid(value: unknown): value is Renewal {
  const r = value as Renewal;
  return (
    typeof r === "object" &&
    r !== null &&
    typeof r.runId === "string" &&
    Number.isFinite(r.position) &&
    Number.isFinite(r.rate) &&
    typeof r.expanded === "boolean" &&
    typeof r.error === "string"
  );
}

// Read once as the page starts, and removed, so that a later reload starts afresh.
function readOnce(): Renewal | null {
  try {
    const raw = sessionStorage.getItem(KEY);
    if (raw === null) return null;
    sessionStorage.removeItem(KEY);
    const parsed: unknown = JSON.parse(raw);
    return valid(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

let pending: Renewal | null = typeof window !== "undefined" ? readOnce() : null;

// The conversation the page showed before it was started again, if any.
export function renewedRun(): string | null {
  return pending?.runId ?? null;
}

// The saved player of `runId`, while it is not yet spent. Read while rendering: React may render a
// player and throw that render away before it shows (a background render interrupted by a newer
// update, or a retry), and the render that does show must still find it.
export function renewalOf(runId: string): Renewal | null {
  return pending?.runId === runId ? pending : null;
}

// The player that shows `renewal` has mounted: a later player of the same conversation starts afresh.
export function spendRenewal(renewal: Renewal): void {
  if (pending === renewal) pending = null;
}

// Saves the player and asks for the fresh page (where that can be asked for). The state also goes
// with the request: what this page writes to its storage just before its process is ended may be
// lost, so the shell puts it into the new page's storage itself.
export function renewOutput(state: Renewal, renew: ((renewal: string) => Promise<unknown>) | undefined): void {
  if (!renew) return;
  const saved = JSON.stringify(state);
  try {
    sessionStorage.setItem(KEY, saved);
  } catch {
    return;
  }
  renew(saved).catch(() => sessionStorage.removeItem(KEY));
}
