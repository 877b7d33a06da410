// The recording-agent update block, as a status paragraph (popover) or a notice (settings page).
import { useEffect, useRef } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { Disclosure } from "../components/Layout";
import { agentUpdateGuidance, ownedByAnotherCopy, type AgentUpdate } from "./agentUpdate";

export function AgentUpdateBlock({ update, form }: { update: AgentUpdate; form: "status" | "settings" }) {
  useLanguage();
  const block = useRef<HTMLDivElement>(null);
  const retry = useRef<HTMLButtonElement>(null);
  const retrying = useRef(false);
  useEffect(() => {
    if (update.busy || !retrying.current) return;
    retrying.current = false;
    (update.error ? retry.current : block.current)?.focus();
  }, [update.busy, update.error]);
  if (!update.busy && !update.error && !update.attempted) return null;
  const failed = Boolean(update.error);
  return (
    <div ref={block} tabIndex={-1} className="agent-update" data-form={form}>
      {update.busy && !update.attempted && !failed ? (
        <p role="status">{t("Checking the recording agent for updates…")}</p>
      ) : null}
      {failed && !update.busy ? (
        <div role="status" className={form === "settings" ? "notice" : "agent-update-status"} data-tone="warning">
          <p className="notice-title">{t("The last recording agent update failed")}</p>
          <p>{t(agentUpdateGuidance(update.error))}</p>
          <p>{t("This is the last update result. See Recording status for the current recording state.")}</p>
          {form === "settings" ? (
            <Disclosure title={t("Error details")}>
              <pre className="error-details">{update.error}</pre>
            </Disclosure>
          ) : null}
        </div>
      ) : null}
      {!failed && !update.busy && update.attempted ? (
        <p role="status">{t("The recording agent update check completed. See Recording status for the current recording state.")}</p>
      ) : null}
      {failed || (update.busy && update.attempted) ? (
        <>
          <p className="muted">
            {t("If needed, the update waits for audio to be saved before handing off the recorder. Recording may be interrupted during the handoff. Manually stopped or paused recording is not resumed, and another owner's recorder is not changed.")}
          </p>
          {failed && ownedByAnotherCopy(update.error) ? (
            <>
              <p>{t("Another copy of Zozovezor on this computer is recording for this profile. Take the recording over to keep recording with this app; the other copy's recording agent saves what it holds and stops.")}</p>
              <Button
                variant="primary"
                pending={update.busy}
                pendingLabel={t("Taking over recording…")}
                onPress={() => {
                  retrying.current = true;
                  void update.takeOver();
                }}
              >
                {t("Take over recording")}
              </Button>
            </>
          ) : null}
          <Button
            ref={retry}
            pending={update.busy}
            pendingLabel={t("Retrying update…")}
            onPress={() => {
              retrying.current = true;
              void update.reconcile(true);
            }}
          >
            {t("Retry update")}
          </Button>
        </>
      ) : null}
    </div>
  );
}
