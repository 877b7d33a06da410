// The workspace's error banner above the reader, with its dismiss button, and the notice of an engine
// that could not be reached at start-up.
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { Disclosure } from "../components/Layout";
import { Notice } from "../components/Status";

export function ErrorBanner({ text, onDismiss }: { text: string | null; onDismiss(): void }) {
  if (!text) return null;
  return (
    <div className="error-banner" role="alert">
      <span>{text}</span>
      <Button variant="link" onPress={onDismiss}>
        {t("Dismiss error")}
      </Button>
    </div>
  );
}

// What happened and what to do, in the display language; the engine's own text (a launch failure, a
// missing program) under "Error details".
export function ConnectionFailureNotice({ raw }: { raw: string | null }) {
  useLanguage();
  if (raw === null) return null;
  return (
    <div className="connection-failure">
      <Notice title={t("Could not connect to the transcription engine.")}>
        <p>{t("Transcripts, recording and transcription are unavailable. Restart Zozovezor. If this keeps happening, reinstall it.")}</p>
        <Disclosure title={t("Error details")}>
          <p className="small">{raw}</p>
        </Disclosure>
      </Notice>
    </div>
  );
}
