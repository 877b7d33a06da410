// The storage location section: where conversations and their audio live, and the migration dialog
// that copies them under a new parent folder.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/DialogShell";
import { PathText, SettingsRow, SettingsSection } from "../../components/Layout";
import { Notice } from "../../components/Status";
import { useFacade } from "../../native/FacadeContext";
import type { MigrationPlan, MigrationStatus, StorageTarget } from "../../native/facade/recordingSettings";
import { sendWindowEvent, storageChanged } from "../../shared/windowEvents";
import { mibText } from "./model";
import { errorText, useMounted, usePage } from "./shared";

export const migrationPollInterval = 1000;

const failedPhase = (phase: string) => !["copying", "switching", "complete"].includes(phase);

function samePlan(status: MigrationStatus | null, plan: MigrationPlan): boolean {
  return Boolean(status?.plan && status.plan.revision === plan.revision && status.plan.destination === plan.destination);
}

export function StorageLocation({ paths }: { paths: { conversations: string; audio: string } }) {
  useLanguage();
  const facade = useFacade();
  const page = usePage();
  const mounted = useMounted();
  const [status, setStatus] = useState<MigrationStatus | null>(null);
  // True once a migration of this page completed without an error.
  const [clean, setClean] = useState(false);
  const [failure, setFailure] = useState("");
  const [plan, setPlan] = useState<MigrationPlan | null>(null);
  const [copying, setCopying] = useState(false);
  const [progress, setProgress] = useState<MigrationStatus | null>(null);
  const [choosing, setChoosing] = useState<StorageTarget | null>(null);
  const inFlight = useRef(false);

  useEffect(() => {
    facade.storageMigrationStatus().then(
      (reply) => mounted.current && setStatus(reply),
      (error) => mounted.current && setFailure(errorText(error)),
    );
  }, [facade, mounted]);

  // Polls the migration's progress while it copies.
  useEffect(() => {
    if (!copying || !plan) return;
    let live = true;
    let timer: number | undefined;
    const poll = async () => {
      try {
        const reply = await facade.storageMigrationStatus();
        if (live && samePlan(reply, plan)) setProgress(reply);
      } catch {
        // The copy's own reply reports failures.
      }
      if (live) timer = window.setTimeout(() => void poll(), migrationPollInterval);
    };
    timer = window.setTimeout(() => void poll(), migrationPollInterval);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [copying, plan, facade]);

  const settle = async (reply: MigrationStatus | null) => {
    setStatus(reply);
    if (reply?.phase === "complete") {
      setClean(!reply.error);
      sendWindowEvent(storageChanged);
      await page.settings.reload();
    } else {
      setClean(false);
    }
  };

  const change = async (target: StorageTarget) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setChoosing(target);
    try {
      const parent = await facade.chooseStorageFolder();
      if (parent === null || !mounted.current) return;
      const reply = await facade.planStorageMigration(target, parent);
      if (!mounted.current) return;
      setFailure("");
      setPlan(reply);
    } catch (error) {
      if (mounted.current) setFailure(errorText(error));
    } finally {
      inFlight.current = false;
      if (mounted.current) setChoosing(null);
    }
  };

  const migrate = async () => {
    if (!plan || copying) return;
    setCopying(true);
    setProgress(null);
    const release = page.hold();
    try {
      const reply = await facade.migrateStorage(plan);
      if (!mounted.current) return;
      setFailure(reply?.error ?? "");
      setCopying(false);
      setPlan(null);
      await settle(reply);
    } catch (error) {
      if (!mounted.current) return;
      setCopying(false);
      setPlan(null);
      setFailure(errorText(error));
      try {
        const reply = await facade.storageMigrationStatus();
        if (mounted.current) await settle(reply);
      } catch {
        // The failure above is already shown.
      }
    } finally {
      release();
    }
  };

  const rows: Array<[StorageTarget, string, string]> = [
    ["conversations", t("Saved conversations"), paths.conversations],
    ["audio", t("Conversation audio"), paths.audio],
  ];
  const lastPlan = status?.plan ?? null;

  let statusNotice = null;
  if (status && clean) {
    statusNotice = (
      <Notice tone="success" title={t("Storage location changed.")}>
        {status.active ? <p><PathText path={status.active} /></p> : null}
        {lastPlan ? <p>{t("Original data is kept at {0}.", lastPlan.source)}</p> : null}
      </Notice>
    );
  } else if (status && !(status.phase === "complete" && !status.error)) {
    const title =
      status.phase === "complete"
        ? t("Storage location changed.")
        : status.phase === "copying" || status.phase === "switching"
          ? t("Copying and verifying…")
          : t("Migration did not complete. Original data is kept.");
    statusNotice = (
      <Notice tone="warning" title={title}>
        <p>
          {t("Active location")}: {status.active ? <PathText path={status.active} /> : "—"}
        </p>
        {failedPhase(status.phase) ? <p>{t("The partial copy is kept at the destination. Choose another parent folder to retry.")}</p> : null}
        {lastPlan ? (
          <p>
            {t("New location")}: <PathText path={lastPlan.destination} />
          </p>
        ) : null}
        {status.phase === "complete" && lastPlan ? <p>{t("Original data is kept at {0}.", lastPlan.source)}</p> : null}
      </Notice>
    );
  }

  const progressText =
    copying && progress && plan
      ? `${t("Copying and verifying…")} ${mibText(progress.copied_bytes ?? 0)} / ${mibText(plan.bytes)} MiB`
      : "";

  return (
    <SettingsSection
      title={t("Storage location")}
      feedback={
        <>
          {failure ? <Notice title={t("Could not change storage location.")}>{failure}</Notice> : null}
          {statusNotice}
        </>
      }
    >
      {rows.map(([target, label, path]) => (
        <SettingsRow
          key={target}
          label={label}
          description={
            <>
              <PathText path={path} />
              <br />
              {t("Keep synced files downloaded on this Mac. Editing the same data on multiple devices at once may cause conflicts.")}
            </>
          }
          control={
            <Button onPress={() => void change(target)} isDisabled={choosing !== null || copying} aria-label={`${label}: ${t("Change location…")}`}>
              {t("Change location…")}
            </Button>
          }
        />
      ))}
      <DialogShell
        title={t("Change storage location")}
        isOpen={plan !== null}
        busy={copying}
        onClose={() => setPlan(null)}
        footer={
          <>
            <Button onPress={() => setPlan(null)} isDisabled={copying}>
              {t("Cancel")}
            </Button>
            <Button variant="primary" onPress={() => void migrate()} pending={copying} pendingLabel={t("Copying and verifying…")}>
              {t("Copy and change location")}
            </Button>
          </>
        }
      >
        {plan ? (
          <div className="migration-plan">
            <dl>
              <dt>{t("Current location")}</dt>
              <dd>
                <PathText path={plan.source} />
              </dd>
              <dt>{t("New location")}</dt>
              <dd>
                <PathText path={plan.destination} />
              </dd>
            </dl>
            <p>{t("{0} files · {1} MiB", plan.files, mibText(plan.bytes))}</p>
            <p className="muted">{t("Conversation processing is unavailable during migration. Recording and drafts continue. Original data is kept.")}</p>
            <p role="status" aria-live="polite" data-testid="migration-progress">
              {progressText}
            </p>
          </div>
        ) : null}
      </DialogShell>
    </SettingsSection>
  );
}
