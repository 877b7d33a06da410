// The retained-recording summary: how much rolling recording is kept.
import { t, useLanguage, localeTag } from "../i18n";
import { Button, LoadingWave } from "../components/Button";
import { HelpPopover } from "../components/Layout";
import { retainedDurationText, retainedSizeText, useRetainedRecording } from "./retained";

function endText(unixMs: number): string {
  return new Intl.DateTimeFormat(localeTag(), { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(new Date(unixMs));
}

// `settingsPage` adds the time range; `hint` polls slowly (the workspace's empty-library hint).
export function RetainedRecordingSummary({ settingsPage = false, hint = false }: { settingsPage?: boolean; hint?: boolean }) {
  useLanguage();
  const { value, failed, retry } = useRetainedRecording(hint);
  return (
    <section className="retained-recording app-status-section">
      <h3>{t("Retained recording")}</h3>
      {failed ? (
        <>
          <p role="alert">{t("Recording storage could not be checked.")}</p>
          <Button onPress={retry}>{t("Check again")}</Button>
        </>
      ) : !value ? (
        <p role="status" className="muted">
          <LoadingWave /> {t("Loading recording storage…")}
        </p>
      ) : (
        <>
          <p className="retained-line">
            <span data-testid="retained-amount">
              {retainedDurationText(value.duration_ms)} · {retainedSizeText(value.bytes)}
            </span>
            <HelpPopover subject={t("Retained recording")} symbol="i">
              <p>{t("Duration excludes gaps and overlapping sources. Saved conversation audio is not included.")}</p>
              <p>{t("The displayed range may include gaps. Audio being written appears after it is saved.")}</p>
            </HelpPopover>
          </p>
          {settingsPage && value.oldest_unix_ms != null && value.newest_unix_ms != null ? (
            <p className="muted">{`${endText(value.oldest_unix_ms)} 〜 ${endText(value.newest_unix_ms)}`}</p>
          ) : null}
          {value.duration_ms === 0 && !value.unavailable_chunks ? <p className="muted">{t("No retained recording.")}</p> : null}
          {value.unavailable_chunks ? (
            <p role="status" className="app-status-warning">
              {t("Some recording files are missing or incomplete. Duration includes only confirmed files.")}
            </p>
          ) : null}
        </>
      )}
    </section>
  );
}
