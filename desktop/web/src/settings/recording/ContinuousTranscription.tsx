// Continuous transcription: the local drafts service's state, polled, with its switch and the way
// to the drafts dialog. `DraftStatusLine` is the dialog's read-only form of the same status.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { Button, LoadingWave } from "../../components/Button";
import { SettingsRow, SettingsSection, Switch } from "../../components/Layout";
import { Notice, StatusBadge } from "../../components/Status";
import { useFacade } from "../../native/FacadeContext";
import type { DraftStatus } from "../../native/facade/recordingSettings";
import { draftStateKey, draftStateTone, timeOfDay } from "./model";
import { errorText, useMounted } from "./shared";

export const draftStatusInterval = 3000;

// Polls `local_drafts` status 3 s after each reply or failure while `active`. Replies of polls that
// started before (or during) a switch are dropped.
export function useDraftStatus(active: boolean) {
  const facade = useFacade();
  const mounted = useMounted();
  const [status, setStatus] = useState<DraftStatus | null>(null);
  const [readError, setReadError] = useState("");
  const generation = useRef(0);
  const switching = useRef(false);

  const read = useCallback(async () => {
    const id = generation.current;
    try {
      const reply = await facade.draftStatus();
      if (mounted.current && id === generation.current && !switching.current) {
        setStatus(reply);
        setReadError("");
      }
    } catch (error) {
      if (mounted.current && id === generation.current && !switching.current) setReadError(errorText(error));
    }
  }, [facade, mounted]);

  useEffect(() => {
    if (!active) return;
    let live = true;
    let timer: number | undefined;
    const loop = async () => {
      await read();
      if (live) timer = window.setTimeout(() => void loop(), draftStatusInterval);
    };
    void loop();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [active, facade, read]);

  const setEnabled = async (on: boolean): Promise<void> => {
    switching.current = true;
    generation.current++;
    try {
      const reply = (await facade.draftEnabled(on)) as DraftStatus;
      if (mounted.current) {
        setStatus(reply);
        setReadError("");
      }
    } finally {
      generation.current++;
      switching.current = false;
    }
  };

  return { status, readError, setEnabled };
}

export function DraftBadge({ status, failed }: { status: DraftStatus | null; failed: boolean }) {
  useLanguage();
  if (failed) return <StatusBadge tone="warning">{t("Drafts need attention")}</StatusBadge>;
  if (!status)
    return (
      <span className="muted" role="status">
        <LoadingWave /> {t("Loading…")}
      </span>
    );
  return <StatusBadge tone={draftStateTone(status.state, false)}>{t(draftStateKey(status.state))}</StatusBadge>;
}

export function ContinuousTranscription({ active, onReviewDrafts }: { active: boolean; onReviewDrafts: () => void }) {
  useLanguage();
  const drafts = useDraftStatus(active);
  const mounted = useMounted();
  const [switching, setSwitching] = useState(false);
  const [switchFailed, setSwitchFailed] = useState(false);
  const row = useRef<HTMLDivElement>(null);
  const { status, readError } = drafts;

  const change = async (on: boolean) => {
    if (switching) return;
    setSwitching(true);
    setSwitchFailed(false);
    try {
      await drafts.setEnabled(on);
    } catch {
      if (mounted.current) setSwitchFailed(true);
    } finally {
      if (mounted.current) setSwitching(false);
    }
  };

  const error = status?.error || readError;
  return (
    <SettingsSection title={t("Continuous transcription")}>
      <div ref={row}>
        <SettingsRow
          label={t("Continuous transcription")}
          description={t("Create drafts on this Mac. Recording continues when draft generation is stopped. Drafts follow the recording retention period.")}
          status={<DraftBadge status={status} failed={Boolean(readError) || switchFailed} />}
          control={
            <Switch
              label={t("Continuous transcription")}
              hideLabel
              isSelected={status?.enabled === true}
              isDisabled={!status || switching}
              onChange={(on) => void change(on)}
            />
          }
        >
          {status?.state === "unavailable" ? (
            <p className="small muted">{t("Requires macOS 26 and a supported recognition language. A speech model may download on first use. No cloud fallback.")}</p>
          ) : null}
          {status?.latest_completed_ms != null ? (
            <p className="small muted">
              {t("Latest completed interval: {0}", timeOfDay(status.latest_completed_ms))}
              {" · "}
              {t("Pending intervals: {0}", status.pending ?? 0)}
            </p>
          ) : null}
          {error ? (
            <p role="alert" className="field-error">
              {error}
            </p>
          ) : null}
          {switchFailed ? (
            <Notice title={t("Could not save the continuous transcription setting.")}>
              {t("The setting is currently {0}. Use the switch to try again.", status?.enabled ? t("On") : t("Off"))}
            </Notice>
          ) : null}
          <div className="notice-actions">
            <Button onPress={onReviewDrafts}>{t("Review drafts")}</Button>
          </div>
        </SettingsRow>
      </div>
    </SettingsSection>
  );
}
