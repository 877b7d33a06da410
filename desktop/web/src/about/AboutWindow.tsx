// The About window ("index.html?about=1"): its language follows the app's display language.
import { useEffect } from "react";
import { setLanguage, t, useLanguage } from "../i18n";
import { listen } from "../native/bridge";
import { useFacade } from "../native/FacadeContext";

export function useAboutLanguage(): void {
  const facade = useFacade();
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    void (async () => {
      try {
        const info = await facade.appInfo?.();
        if (live && (info?.display_language === "ja" || info?.display_language === "en")) setLanguage(info.display_language);
      } catch {
        // The About view shows its own failure.
      }
      try {
        const stop = await listen<string>("display-language-changed", (message) => {
          if (message.payload === "ja" || message.payload === "en") setLanguage(message.payload);
        });
        if (live) unlisten = stop;
        else stop();
      } catch {
        console.error("Could not listen for display language changes");
      }
    })();
    return () => {
      live = false;
      unlisten?.();
    };
  }, [facade]);
}

export function AboutWindow() {
  useLanguage();
  useAboutLanguage();
  return (
    <main className="about drag-region">
      <h1>{t("Zozovezor")}</h1>
    </main>
  );
}
