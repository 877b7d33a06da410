// The recording and draft retention section: the editor, its storage estimate, the shortening
// confirmation and the apply with its restore; then the saved-conversations note.
import { useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/DialogShell";
import { SettingsRow, SettingsSection } from "../../components/Layout";
import { Notice, StatusBadge } from "../../components/Status";
import { RetentionEditor, retentionText, type RetentionEditorHandle, type RetentionValue } from "../../components/RetentionEditor";
import { useFacade } from "../../native/FacadeContext";
import type { SettingsChangeReply } from "../../native/facade/recordingSettings";
import { recorderStatusStore } from "../../status/recorderStatus";
import { retainedDurationText } from "../../status/retained";
import { estimateText, estimatedMegabytes } from "./model";
import { errorText, runRestore, runStep, useMounted, usePage } from "./shared";

interface Feedback {
  tone: "error" | "warning";
  title: string;
  lines: string[];
}

export function RetentionSection({ enabledSources, compressed }: { enabledSources: number | null; compressed: boolean | null }) {
  useLanguage();
  const facade = useFacade();
  const page = usePage();
  const store = recorderStatusStore(facade);
  const mounted = useMounted();
  const editor = useRef<RetentionEditorHandle>(null);
  const applyButton = useRef<HTMLButtonElement>(null);
  const profile = page.settings.value?.profile;
  const savedFromProfile = typeof profile?.retention_hours === "number" ? profile.retention_hours : null;
  const [saved, setSaved] = useState<number | null>(null);
  const current = saved ?? savedFromProfile;
  const [value, setValue] = useState<RetentionValue | null>(null);
  const [running, setRunning] = useState<"preview" | "apply" | "restore" | null>(null);
  const [restorePending, setRestorePending] = useState(false);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const [confirm, setConfirm] = useState<{ from: number; to: number; deleteMs: number } | null>(null);
  const inFlight = useRef(false);
  const section = { inFlight, mounted, setRunning };

  if (current === null) {
    return (
      <SettingsSection title={t("Recording and draft retention")}>
        {page.settings.error ? <Notice>{page.settings.error}</Notice> : null}
      </SettingsSection>
    );
  }

  const chosen = value ?? { hours: current };
  const differs = "hours" in chosen ? chosen.hours !== current : true;

  const apply = (hours: number) =>
    runStep(page, section, "apply", async () => {
      setFeedback(null);
      try {
        const reply = await store.changeSettings<SettingsChangeReply>(t("Settings change: Applying recording retention…"), () => facade.applyRetention(hours));
        if (!mounted.current) return;
        if (reply.saved) setSaved(hours);
        if (!reply.saved || !reply.restored) {
          const lines = [reply.error, reply.restore_error].filter((line): line is string => Boolean(line));
          if (reply.restore_error) setRestorePending(true);
          setFeedback(
            reply.saved
              ? { tone: "warning", title: reply.restore_error ? t("Retention saved, but recording could not be restored.") : t("Changes completed · Status unconfirmed"), lines }
              : { tone: "error", title: t("Could not apply recording retention."), lines },
          );
        } else {
          await page.settings.reload();
          page.showSnackbar(t("Recording retention applied."));
        }
      } catch (failure) {
        if (mounted.current) setFeedback({ tone: "error", title: t("Could not apply recording retention."), lines: [errorText(failure)] });
      }
    }, () => editor.current?.focus());

  const submit = async () => {
    if (inFlight.current || restorePending) return;
    const hours = editor.current?.confirm() ?? null;
    if (hours === null) return;
    if (hours < current) {
      inFlight.current = true;
      setRunning("preview");
      setFeedback(null);
      let deleteMs: number;
      try {
        deleteMs = await facade.previewRetentionShortening(hours);
      } catch (failure) {
        if (mounted.current) {
          setFeedback({ tone: "error", title: t("Could not estimate recording deletion. Select Apply recording retention to retry."), lines: [errorText(failure)] });
          setRunning(null);
        }
        inFlight.current = false;
        return;
      }
      inFlight.current = false;
      if (!mounted.current) return;
      setRunning(null);
      if (deleteMs > 0) {
        setConfirm({ from: current, to: hours, deleteMs });
        return;
      }
    }
    await apply(hours);
  };

  const restore = () =>
    runRestore(
      page,
      section,
      facade,
      store,
      () => {
        setRestorePending(false);
        setFeedback(null);
      },
      (error) => setFeedback({ tone: "warning", title: t("Retention saved, but recording could not be restored."), lines: [error] }),
    );

  const estimateHours = "hours" in chosen ? chosen.hours : current;
  const showEstimate = enabledSources !== null && compressed !== null && ("hours" in chosen || !differs);

  return (
    <>
      <SettingsSection
        title={t("Recording and draft retention")}
        status={differs ? <StatusBadge tone="warning">{t("Unsaved changes")}</StatusBadge> : null}
        description={t("Applying changes briefly stops background recording and restores its previous state. Paused recording stays paused; stopped recording stays stopped.")}
        grouped={false}
        footnote={t("Recordings and drafts are deleted after the retention period. Shortening it may delete older data. Expired data is cleaned up at the next launch if the background service is stopped.")}
        feedback={
          feedback ? (
            <Notice
              tone={feedback.tone}
              title={feedback.title}
              actions={
                restorePending ? (
                  <Button onPress={() => void restore()} pending={running === "restore"} pendingLabel={t("Settings change: Restoring recording…")}>
                    {t("Restore recording state")}
                  </Button>
                ) : null
              }
            >
              {feedback.lines.length > 0 ? feedback.lines.map((line, index) => <p key={index}>{line}</p>) : feedback.title}
            </Notice>
          ) : null
        }
      >
        <form
          className="retention-form"
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <RetentionEditor
            ref={editor}
            initialHours={current}
            currentHours={current}
            isDisabled={running !== null || restorePending}
            onChange={setValue}
          />
          {showEstimate ? (
            <SettingsRow
              label={t("Estimated recording storage")}
              description={t("Assumes each enabled source saves 8 hours per day on average. Actual usage varies with recording time and audio. Saved conversations are separate.")}
              status={<strong data-testid="retention-estimate">{t("Estimate: About {0}", estimateText(estimatedMegabytes(estimateHours, enabledSources!, compressed!)))}</strong>}
            />
          ) : null}
          <div className="settings-support">
            <Button
              ref={applyButton}
              type="submit"
              variant="primary"
              isDisabled={!differs || restorePending || running === "restore"}
              pending={running === "preview" || running === "apply"}
              pendingLabel={running === "preview" ? t("Checking recordings to delete…") : t("Settings change: Applying recording retention…")}
            >
              {t("Apply recording retention")}
            </Button>
          </div>
        </form>
      </SettingsSection>
      <SettingsSection title={t("Saved conversations")}>
        <SettingsRow label={t("Keep until manually deleted")} description={t("The retention period applies to recordings and drafts only.")} />
      </SettingsSection>
      <DialogShell
        title={confirm ? t("Shorten the retention period from {0} to {1}?", retentionText(confirm.from), retentionText(confirm.to)) : ""}
        isOpen={confirm !== null}
        onClose={() => {
          setConfirm(null);
          requestAnimationFrame(() => applyButton.current?.focus());
        }}
        footer={
          <>
            <Button
              autoFocus
              onPress={() => {
                setConfirm(null);
                requestAnimationFrame(() => applyButton.current?.focus());
              }}
            >
              {t("Cancel")}
            </Button>
            <Button
              variant="danger"
              onPress={() => {
                const hours = confirm?.to;
                setConfirm(null);
                if (hours !== undefined) void apply(hours);
              }}
            >
              {t("Shorten and apply")}
            </Button>
          </>
        }
      >
        {confirm ? <p>{t("{0} of your stored recordings will likely be deleted.", retainedDurationText(confirm.deleteMs))}</p> : null}
      </DialogShell>
    </>
  );
}
