// What the Recording page's sections share: the desktop settings read, the page's busy hold, the
// snackbar, and the restore of a recording state left stopped by a settings change.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { t } from "../../i18n";
import type { Facade } from "../../native/facade";
import type { RecordingDesktopSettings as DesktopSettings } from "../../native/facade/recordingSettings";
import type { RecorderStatusStore } from "../../status/recorderStatus";
import { errorText } from "../../shared/errors";
import { useMounted } from "../mounted";
import { useLatestRequest } from "../../shared/useLatestRequest";

export interface RecordingPageContext {
  active: boolean;
  managed: boolean;
  settings: { value: DesktopSettings | null; error: string; loading: boolean; reload(): Promise<void> };
  // Marks the settings dialog busy until the returned release is called.
  hold(): () => void;
  showSnackbar(text: string): void;
}

export const PageContext = createContext<RecordingPageContext | null>(null);

export function usePage(): RecordingPageContext {
  const page = useContext(PageContext);
  if (!page) throw new Error("Recording sections need the Recording page");
  return page;
}

// Reads `desktop_settings` once the page is first shown; later reads replace the value.
export function useDesktopSettings(facade: Facade, shown: boolean) {
  const [value, setValue] = useState<DesktopSettings | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const request = useLatestRequest();
  const mounted = useMounted();
  const reload = useCallback(async () => {
    // Defined by the settings dialog's area; only the fields below are read here.
    const desktopSettings = (facade as { desktopSettings?: () => Promise<unknown> }).desktopSettings;
    if (!desktopSettings) return;
    const id = request.begin();
    setLoading(true);
    try {
      const reply = (await desktopSettings.call(facade)) as DesktopSettings;
      if (mounted.current && id()) {
        setValue(reply);
        setError("");
      }
    } catch (failure) {
      if (mounted.current && id()) setError(errorText(failure));
    } finally {
      if (mounted.current && id()) setLoading(false);
    }
  }, [facade, mounted]);
  const started = useRef(false);
  useEffect(() => {
    if (!shown || started.current) return;
    started.current = true;
    void reload();
  }, [shown, reload]);
  return { value, error, loading, reload };
}

// A section's step state: one step at a time, and whether the section is still there.
export interface StepSection<Step extends string> {
  inFlight: RefObject<boolean>;
  mounted: RefObject<boolean>;
  setRunning: Dispatch<SetStateAction<Step | null>>;
}

// Runs one of a section's steps at a time: marked as running, with the dialog held busy until it ends.
// `after` runs once the mark is cleared, unless the section has gone.
export async function runStep<Step extends string>(
  page: RecordingPageContext,
  section: StepSection<Step>,
  step: NoInfer<Step>,
  body: () => Promise<void>,
  after?: () => void,
): Promise<void> {
  if (section.inFlight.current) return;
  section.inFlight.current = true;
  section.setRunning(step);
  const release = page.hold();
  try {
    await body();
  } finally {
    release();
    section.inFlight.current = false;
    if (section.mounted.current) {
      section.setRunning(null);
      after?.();
    }
  }
}

// Starts the recorder again after a change that could not restore it. Rejects while it is still stopping.
async function restoreRecording(facade: Facade, store: RecorderStatusStore): Promise<void> {
  await store.changeSettings(t("Settings change: Restoring recording…"), async () => {
    const reply = await facade.startRecorder();
    if (reply?.status?.state === "shutting_down") throw t("Recording is still stopping. Wait and retry restoration.");
  });
}

// A section's "restore" step: restores the recording; then `restored` runs and the snackbar says so,
// or `failed` gets the failure's text (unless the section has gone).
export function runRestore<Step extends string>(
  page: RecordingPageContext,
  section: StepSection<Step>,
  facade: Facade,
  store: RecorderStatusStore,
  restored: () => void,
  failed: (error: string) => void,
): Promise<void> {
  return runStep(page, section, "restore" as Step, async () => {
    try {
      await restoreRecording(facade, store);
      if (!section.mounted.current) return;
      restored();
      page.showSnackbar(t("Recording state restored."));
    } catch (error) {
      if (section.mounted.current) failed(errorText(error));
    }
  });
}

export { errorText, useMounted };
