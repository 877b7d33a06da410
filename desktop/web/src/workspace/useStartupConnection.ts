// Start-up: the engine connection, then the display language from its settings. No connection
// (null) means the settings could not be loaded; a failed call means the engine could not be reached,
// whose raw text goes to `setConnectionFailure` for the workspace's notice.
import { startTransition, useEffect } from "react";
import { setLanguage, t } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { Connection } from "../native/facade";
import { errorText } from "../shared/errors";

export function useStartupConnection(
  setConnection: (next: Connection) => void,
  setGlobalError: (error: string | null) => void,
  setConnectionFailure: (raw: string) => void,
): void {
  const facade = useFacade();
  useEffect(() => {
    let live = true;
    facade.connection().then(
      (reply) => {
        if (!live) return;
        if (reply === null) {
          setGlobalError(t("Could not load settings. Please restart the app."));
          return;
        }
        // The whole workspace is drawn again with it: as a transition, in slices that leave the page responsive.
        startTransition(() => setConnection(reply));
        facade.languageSettings().then(
          (settings) => live && (settings.display_language === "ja" || settings.display_language === "en") && setLanguage(settings.display_language),
          () => undefined,
        );
      },
      (failure: unknown) => live && setConnectionFailure(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, [facade, setConnection]); // eslint-disable-line react-hooks/exhaustive-deps
}
