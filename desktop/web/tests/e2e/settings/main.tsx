// Browser-test page: the settings dialog over the fake facade. The Account and Diagnostics pages carry
// only the developer connection settings and the local-setup block they hold, so those are tested in
// the dialog's frame. `?page=<id>` opens the dialog on that page; `?prepare=<language>` opens the
// Prepare this Mac dialog alone for that language.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage } from "../../../src/i18n";
import { desktopFacade } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { ConnectionProvider } from "../../../src/shared/connection";
import { SettingsDialog, pageInfo } from "../../../src/settings/SettingsDialog";
import { DeveloperSettings } from "../../../src/settings/DeveloperSettings";
import { LocalSetupBlock } from "../../../src/settings/LocalSetupBlock";
import { PrepareDialog } from "../../../src/settings/PrepareThisMac";
import { settingsPage } from "../../../src/settings/SettingsHost";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "ja" ? "ja" : "en");

pageInfo.account.view = (props) => <DeveloperSettings ready={props.ready} managed={props.connection?.managed === true} />;
pageInfo.diagnostics.view = (props) => <LocalSetupBlock active={props.active} />;

function Host() {
  const [open, setOpen] = useState(true);
  const [closings, setClosings] = useState(0);
  const prepare = params.get("prepare");
  if (prepare !== null) {
    return <PrepareDialog isOpen={open} language={prepare || undefined} onClose={() => setOpen(false)} />;
  }
  return (
    <>
      <output data-testid="closed">{closings}</output>
      <button type="button" onClick={() => setOpen(true)}>
        Open settings
      </button>
      {open ? (
        <SettingsDialog
          initialPage={settingsPage(params.get("page") ?? undefined)}
          jobs={[]}
          jobsLoaded
          onClose={() => {
            setOpen(false);
            setClosings((n) => n + 1);
          }}
          openTranscript={() => undefined}
          restartRun={() => undefined}
          openDrafts={() => undefined}
        />
      ) : null}
    </>
  );
}

createRoot(document.getElementById("root")!).render(
  <FacadeProvider facade={desktopFacade}>
    <ConnectionProvider>
      <Host />
    </ConnectionProvider>
  </FacadeProvider>,
);
