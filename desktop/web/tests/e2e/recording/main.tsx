// Browser-test page: the Recording & storage settings page in a small dialog-like frame, with the
// local drafts dialog, talking to the fake facade. `?lang=en`, `?unmanaged=1` and `?focus=<source key>`.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage } from "../../../src/i18n";
import { desktopFacade, type Facade } from "../../../src/native/facade";
import { invoke } from "../../../src/native/bridge";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { PresentationCacheProvider } from "../../../src/components/SourceLabel";
import { SnackbarHost } from "../../../src/components/Snackbar";
import { AgentUpdateContext, useAgentUpdate } from "../../../src/status";
import { RecordingPage } from "../../../src/settings/pages/RecordingPage";
import { LocalDraftsDialog } from "../../../src/settings/recording/LocalDraftsDialog";

const params = new URLSearchParams(location.search);
// The settings dialog's area defines `desktopSettings`; this page stands in for it when it is absent.
const defined = desktopFacade as Facade & { desktopSettings?: () => Promise<unknown> };
const facade = { ...desktopFacade, desktopSettings: defined.desktopSettings ?? (() => invoke("desktop_settings")) } as Facade;
setLanguage(params.get("lang") === "en" ? "en" : "ja");

function Fixture() {
  const update = useAgentUpdate();
  const [open, setOpen] = useState(true);
  const [drafts, setDrafts] = useState(params.get("drafts") === "1");
  const [busy, setBusy] = useState(false);
  const [log, setLog] = useState<string[]>([]);
  const note = (entry: string) => setLog((all) => [...all, entry]);
  return (
    <AgentUpdateContext.Provider value={update}>
      {open ? (
        <div style={{ width: 760, margin: "16px auto", padding: 24, border: "1px solid #ddd", borderRadius: 10 }}>
          <SnackbarHost>
            <RecordingPage
              connection={{ managed: params.get("unmanaged") !== "1" }}
              ready
              active
              focusSource={params.get("focus") ?? undefined}
              jobs={[]}
              jobsLoaded
              setBusy={setBusy}
              close={() => setOpen(false)}
              openTranscript={() => undefined}
              restartRun={() => undefined}
              openDrafts={() => {
                note("openDrafts");
                setOpen(false);
                setDrafts(true);
              }}
              goToPage={(page) => note(`goToPage:${page}`)}
            />
          </SnackbarHost>
        </div>
      ) : null}
      <LocalDraftsDialog
        isOpen={drafts}
        onClose={() => {
          note("closeDrafts");
          setDrafts(false);
          setOpen(true);
        }}
        onOpenSettings={() => {
          note("draftsSettings");
          setDrafts(false);
          setOpen(true);
        }}
      />
      <output data-testid="busy" hidden>
        {String(busy)}
      </output>
      <output data-testid="log" hidden>
        {log.join(",")}
      </output>
    </AgentUpdateContext.Provider>
  );
}

createRoot(document.getElementById("root")!).render(
  <FacadeProvider facade={facade}>
    <PresentationCacheProvider>
      <Fixture />
    </PresentationCacheProvider>
  </FacadeProvider>,
);
