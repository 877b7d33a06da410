// Browser-test page: two conversation players side by side against the fake facade. The test sets
// `window.__fixture` (details, language) before load and drives the players through `window.__players`.
import { createRef } from "react";
import { createRoot } from "react-dom/client";
import { setLanguage } from "../../../src/i18n";
import { ConversationPlayer, type ConversationPlayerHandle, type PlayerDetail } from "../../../src/player/ConversationPlayer";
import { desktopPlayerFacade } from "../../../src/player/facade";
import { UtterancePlayer } from "../../../src/player/UtterancePlayer";
import type { Snapshot } from "../../../src/player/engine";

// What the test file sets as `window.__fixture` before load.
type Fixture = {
  details: PlayerDetail[];
  language: "ja" | "en";
  utterance?: { source: string; start: number; end: number };
  // The first render of the page fails once, so React renders it again from the start before it shows.
  throwOnce?: boolean;
};

declare global {
  interface Window {
    __players: Record<string, ConversationPlayerHandle | null>;
    __snapshots: Record<string, Snapshot[]>;
  }
}

const { details, language, utterance, throwOnce } = window.__fixture as Fixture;
setLanguage(language);
window.__players = {};
window.__snapshots = {};
const refs = details.map(() => createRef<ConversationPlayerHandle>());
const labels: Record<string, string> = { microphone: language === "ja" ? "マイク" : "Microphone" };

// Thrown away like an interrupted background render: every player of the discarded render is made again.
let thrown = !throwOnce;
function FailsFirstRender() {
  if (!thrown) {
    thrown = true;
    throw new Error("The first render is thrown away");
  }
  return null;
}

createRoot(document.getElementById("root")!).render(
  <div style={{ display: "flex", flexDirection: "column", gap: 16, padding: 16, width: 880 }}>
    {details.map((detail, i) => (
      <div key={detail.entry.run_id} data-run={detail.entry.run_id}>
        <ConversationPlayer
          ref={(handle) => {
            window.__players[detail.entry.run_id] = handle;
            (refs[i] as { current: ConversationPlayerHandle | null }).current = handle;
          }}
          detail={detail}
          facade={desktopPlayerFacade}
          savedState={{ position: detail.entry.started_at_unix_ms ?? 0, source: "all", rate: 1, expanded: true }}
          sourceLabel={(key) => labels[key] ?? key.replace(/^application:/, "")}
          onPosition={(snapshot) => (window.__snapshots[detail.entry.run_id] ??= []).push(snapshot)}
        />
      </div>
    ))}
    <FailsFirstRender />
    {utterance && (
      <div data-utterance="" style={{ background: "#fff", padding: 16 }}>
        <UtterancePlayer detail={details[0]} facade={desktopPlayerFacade} utterance={utterance} />
      </div>
    )}
  </div>,
);
