// Where the main window is: the library or the speakers, the conversation shown, the settings page
// while the settings are open. It is kept in the page's session storage, so that the page the shell
// loads again after its web process ended comes back on the same view rather than on the library's
// first conversation. A new window starts with an empty session storage, and so on the library.
const KEY = "zozovezor.view";

export interface KeptView {
  view: "library" | "speakers";
  run: string | null;
  settings: string | null;
}

const fresh: KeptView = { view: "library", run: null, settings: null };

export function parseKeptView(raw: string | null): KeptView {
  if (raw === null) return fresh;
  try {
    const value = JSON.parse(raw) as Partial<Record<keyof KeptView, unknown>> | null;
    if (typeof value !== "object" || value === null) return fresh;
    return {
      view: value.view === "speakers" ? "speakers" : "library",
      run: typeof value.run === "string" && value.run !== "" ? value.run : null,
      settings: typeof value.settings === "string" && value.settings !== "" ? value.settings : null,
    };
  } catch {
    return fresh;
  }
}

function read(): KeptView {
  try {
    return parseKeptView(sessionStorage.getItem(KEY));
  } catch {
    return fresh;
  }
}

// Read once as the page starts; later changes are written through.
let current: KeptView = typeof window !== "undefined" ? read() : fresh;

// The view the page starts on.
export function keptView(): KeptView {
  return current;
}

export function keepView(change: Partial<KeptView>): void {
  const next = { ...current, ...change };
  if (next.view === current.view && next.run === current.run && next.settings === current.settings) return;
  current = next;
  try {
    sessionStorage.setItem(KEY, JSON.stringify(current));
  } catch {
    // Without session storage a reloaded page starts on the library.
  }
}
