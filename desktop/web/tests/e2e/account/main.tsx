// Browser-test page: the settings dialog's Account or Google Calendar page (`?page=account|calendar`)
// on the desktop facade wrapped by the account status cache, as the workspace hands it to the dialog.
// `?closed=1` adds a button that removes the page (closing the dialog). Busy reports are logged.
import { useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage } from "../../../src/i18n";
import { desktopFacade } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { SnackbarHost } from "../../../src/components/Snackbar";
import { withAccountStatusCache } from "../../../src/settings/account/accountCache";
import { AccountPage } from "../../../src/settings/pages/AccountPage";
import { CalendarPage } from "../../../src/settings/pages/CalendarPage";
import type { SettingsPageProps } from "../../../src/settings/types";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "ja");
const page = params.get("page") === "calendar" ? "calendar" : "account";
const managed = params.get("managed") === "1";

function Fixture() {
  const facade = useMemo(() => withAccountStatusCache(desktopFacade), []);
  const [open, setOpen] = useState(true);
  const [busy, setBusy] = useState<boolean[]>([]);
  const props: SettingsPageProps = {
    connection: { managed },
    ready: true,
    active: true,
    jobs: [],
    jobsLoaded: true,
    setBusy: (value) => setBusy((all) => [...all, value]),
    close: () => setOpen(false),
    openTranscript: () => undefined,
    restartRun: () => undefined,
    openDrafts: () => undefined,
    goToPage: () => undefined,
  };
  const Page = page === "calendar" ? CalendarPage : AccountPage;
  return (
    <FacadeProvider facade={facade}>
      <div style={{ maxWidth: 760, margin: "24px auto", padding: "16px 24px" }}>
        <SnackbarHost>{open ? <Page {...props} /> : null}</SnackbarHost>
      </div>
      <button type="button" data-testid="close" onClick={() => setOpen(false)} hidden={!params.has("closable")}>
        close
      </button>
      <output data-testid="busy" hidden>
        {busy.map((b) => (b ? "1" : "0")).join("")}
      </output>
    </FacadeProvider>
  );
}

createRoot(document.getElementById("root")!).render(<Fixture />);
