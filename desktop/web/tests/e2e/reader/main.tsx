// Browser-test page: the reader as the workspace hosts it, with a list of conversations on the left.
// The test sets `window.__fixture` before load; Ctrl+F and Ctrl+Shift+G stand in for the workspace's
// find and topic requests.
import { StrictMode, useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage } from "../../../src/i18n";
import { desktopFacade, type Facade } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { DetailStore, Reader, type ReadingState } from "../../../src/reader/Reader";
import type { SavedPlayerState } from "../../../src/player/ConversationPlayer";
import type { TranscriptDetail } from "../../../src/reader/model";
import { conversation } from "./conversation";

// What the test file sets as `window.__fixture` before load.
type Fixture = {
  language: "ja" | "en";
  runs: Array<{ id: string; title: string }>;
  selected: string | null;
  // Generated in the page instead of sent: conversations by run id.
  generate?: Record<string, { count: number; language: "ja" | "en" }>;
};

declare global {
  interface Window {
    __statuses: string[];
    __matches: Array<boolean | null>;
  }
}

const fixture = window.__fixture as Fixture;
setLanguage(fixture.language);
window.__statuses = [];
window.__matches = [];
const generated = new Map<string, TranscriptDetail>();
const facade: Facade = {
  ...desktopFacade,
  transcriptDetail: (id) => {
    const plan = fixture.generate?.[id];
    if (!plan) return desktopFacade.transcriptDetail(id);
    if (!generated.has(id)) generated.set(id, conversation(id, plan.count, plan.language));
    return Promise.resolve(structuredClone(generated.get(id)!));
  },
};

function Host() {
  const store = useMemo(() => new DetailStore(facade), []);
  const readingStates = useMemo(() => new Map<string, ReadingState>(), []);
  const playerStates = useMemo(() => new Map<string, SavedPlayerState>(), []);
  const [selected, setSelected] = useState(fixture.selected);
  const [find, setFind] = useState(0);
  const [topic, setTopic] = useState(0);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey) return;
      if (event.key === "f") setFind((n) => n + 1);
      else if (event.key === "G") setTopic((n) => n + 1);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div style={{ display: "grid", gridTemplateColumns: "260px 1fr", height: "100%" }}>
      <nav style={{ background: "var(--sidebar)", overflowY: "auto", padding: 8 }} aria-label="Library">
        {fixture.runs.map((run) => (
          <button
            key={run.id}
            type="button"
            aria-current={run.id === selected || undefined}
            onClick={() => setSelected(run.id)}
            style={{
              display: "block",
              width: "100%",
              textAlign: "left",
              border: 0,
              borderRadius: 6,
              padding: "6px 8px",
              font: "inherit",
              background: run.id === selected ? "var(--selected)" : "transparent",
            }}
          >
            {run.title}
          </button>
        ))}
      </nav>
      <Reader
        runId={selected}
        store={store}
        findRequest={find}
        topicRequest={topic}
        readingStates={readingStates}
        playerStates={playerStates}
        onPlayerStatus={(_, status) => window.__statuses.push(status)}
        onMatches={(present) => window.__matches.push(present)}
      />
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <FacadeProvider facade={facade}>
      <Host />
    </FacadeProvider>
  </StrictMode>,
);
