// Browser-test page: the speakers page or the inline voice panel against the fake facade. The test sets
// `window.__fixture` before load; the panel's close results land in `window.__closed`.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage } from "../../../src/i18n";
import { desktopFacade } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { SpeakersPage } from "../../../src/speakers/SpeakersPage";
import { InlineVoicePanel } from "../../../src/speakers/InlineVoicePanel";
import type { SpeakerCandidate } from "../../../src/native/facade/speakers";

// What the test file sets as `window.__fixture` before load.
type Fixture = {
  language: "ja" | "en";
  view: "page" | "inline";
  inline?: { runId: string; hasCalendarEvent: boolean; candidates: SpeakerCandidate[] };
};

declare global {
  interface Window {
    __closed: unknown[];
  }
}

const fixture = window.__fixture as Fixture;
setLanguage(fixture.language);
window.__closed = [];

function Inline() {
  const setup = fixture.inline!;
  const [candidate, setCandidate] = useState(setup.candidates[0]);
  return (
    <div style={{ maxWidth: 760, padding: 16 }}>
      <InlineVoicePanel
        runId={setup.runId}
        hasCalendarEvent={setup.hasCalendarEvent}
        candidate={candidate}
        alternatives={setup.candidates}
        draftKey={setup.candidates[0].preview_path}
        onSwitch={setCandidate}
        onClose={(result) => window.__closed.push(result)}
      />
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <FacadeProvider facade={desktopFacade}>
    {fixture.view === "page" ? (
      <div style={{ height: "100vh" }}>
        <SpeakersPage ready />
      </div>
    ) : (
      <Inline />
    )}
  </FacadeProvider>,
);
