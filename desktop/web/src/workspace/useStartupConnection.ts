// Start-up: the engine connection, then the display language from its settings. No connection
// (null) means the settings could not be loaded.
import { useEffect } from "react";
import { setLanguage, t } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { Connection } from "../native/facade";

export function useStartupConnection(setConnection: (next: Connection) => void, setGlobalError: (error: string | null) => void): void {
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
        setConnection(reply);
        facade.languageSettings().then(
          (settings) => live && (settings.display_language === "ja" || settings.display_language === "en") && setLanguage(settings.display_language),
          () => undefined,
        );
      },
      (failure: unknown) => live && setGlobalError(String(failure)),
    );
    return () => {
      live = false;
    };
  }, [facade, setConnection]); // eslint-disable-line react-hooks/exhaustive-deps
}
