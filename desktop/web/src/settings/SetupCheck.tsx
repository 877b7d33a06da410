// The setup check: the engine's doctor report with its status, the repair guidance and the output.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { DoctorReport } from "../native/facade/maintenance";
import { Button } from "../components/Button";
import { SettingsRow, SettingsSection } from "../components/Layout";
import { Notice, PendingStatus, StatusBadge, type Tone } from "../components/Status";
import "./maintenance.css";
import { useLatestRequest } from "../shared/useLatestRequest";

export function doctorBadge(report: DoctorReport | null, running: boolean): { text: string; tone: Tone } {
  if (report === null) return running ? { text: t("Not loaded"), tone: "neutral" } : { text: t("Diagnostics unavailable"), tone: "neutral" };
  if (report.exit_code === 0) return { text: t("Checks passed"), tone: "success" };
  if (report.exit_code === null || report.exit_code === undefined) return { text: t("Diagnostics interrupted"), tone: "warning" };
  return { text: t("Issues found"), tone: "warning" };
}

export function doctorOutput(report: DoctorReport): string {
  const parts = [String(report.stdout ?? "").trim(), String(report.stderr ?? "").trim()].filter((part) => part !== "");
  return parts.join("\n");
}

export function SetupCheck({ active }: { active: boolean }) {
  useLanguage();
  const facade = useFacade();
  const [report, setReport] = useState<DoctorReport | null>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const started = useRef(false);
  const generation = useLatestRequest();

  const run = async (fix: boolean) => {
    const mine = generation.begin();
    setRunning(true);
    setFailure(null);
    try {
      const reply = await facade.doctor(fix);
      if (!mine()) return;
      setReport(reply);
      if (fix || reply.exit_code !== 0) setOpen(true);
    } catch (error) {
      if (!mine()) return;
      setReport(null);
      setFailure(String(error));
    } finally {
      if (mine()) setRunning(false);
    }
  };

  useEffect(() => {
    if (!active || started.current) return;
    started.current = true;
    void run(false);
  }, [active]); // eslint-disable-line react-hooks/exhaustive-deps

  const badge = doctorBadge(report, running);
  const output = report ? doctorOutput(report) : "";
  return (
    <SettingsSection title={t("Diagnostics")} landmark={false}>
      <SettingsRow
        label={t("Setup check")}
        description={t("Check the setup needed for recording and transcription. Repair guidance explains how to resolve issues; it does not automatically repair them.")}
        status={<StatusBadge tone={badge.tone}>{badge.text}</StatusBadge>}
      >
        <div className="setup-check">
          <PendingStatus pending={running}>{t("Loading diagnostic results…")}</PendingStatus>
          <div className="setup-check-actions">
            <Button variant="primary" isDisabled={running} onPress={() => void run(true)}>
              {t("Show repair guidance")}
            </Button>
            <Button isDisabled={running} onPress={() => void run(false)}>
              {t("Run checks again")}
            </Button>
          </div>
          {failure !== null && active ? (
            <Notice tone="error" title={t("Could not complete diagnostics")}>
              {failure}
            </Notice>
          ) : null}
          {report ? (
            <details className="doctor-output" open={open} onToggle={(event) => setOpen((event.target as HTMLDetailsElement).open)}>
              <summary>{t("Diagnostic output")}</summary>
              <pre data-running={running || undefined}>{output === "" ? t("No diagnostic output.") : output}</pre>
            </details>
          ) : null}
        </div>
      </SettingsRow>
    </SettingsSection>
  );
}
