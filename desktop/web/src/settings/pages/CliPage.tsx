// The settings dialog's AI integrations & CLI page: registering the shell command `zozovezor` on the
// PATH, and the agent skills for Claude Code and Codex. Its state and actions are in
// ./useCliIntegration.ts, the CLI details in ./CliDetails.tsx and each skill's row in ./SkillRow.tsx.
import { useState, type ReactNode } from "react";
import { t, useLanguage } from "../../i18n";
import { Button } from "../../components/Button";
import { SettingsRow, SettingsSection } from "../../components/Layout";
import { Notice, StatusBadge } from "../../components/Status";
import { skillClients } from "../../shared/skillAutoUpdate";
import { cliStateBadge, editedSkill, overallState } from "../cliModel";
import type { SettingsPageProps } from "../types";
import { CliDetails } from "./CliDetails";
import { Compact } from "./Compact";
import { OverwriteSkillDialog, SkillRow } from "./SkillRow";
import { useCliIntegration } from "./useCliIntegration";
import "../maintenance.css";

export function CliPage(props: SettingsPageProps) {
  useLanguage();
  const { active } = props;
  const { snackbar, cli, destination, chooseDestination, message, running, busy, skills, usageOpen, setUsageOpen, confirm, setConfirm, inspect, change, refresh, copyPath, openManual, skillAction, copyExample } =
    useCliIntegration(props);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);

  const overall = cli ? overallState(cli, destination) : null;
  const overallBadge = cliStateBadge(overall);
  const ready = Boolean(cli?.available) && overall === "registered";
  const anySkill = skillClients.some((client) => {
    const state = skills[client].state;
    return state === "installed" || state === "update" || editedSkill(state) !== null;
  });
  let skillDescription: string | null = null;
  if (ready) skillDescription = t("Skills update automatically when Zozovezor starts. Your edits are preserved.");
  else if (cli?.available && overall === "missing")
    skillDescription = anySkill ? t("Register the CLI again to use installed skills.") : t("Install the CLI to add a skill to either tool.");
  else if (cli) skillDescription = t("Check the CLI registration above.");

  let cliControl: ReactNode = null;
  if (overall !== "registered") {
    if (cli === null) {
      cliControl = (
        <Button isDisabled={busy} pending={running?.kind === "cli" && running.action === "refresh"} onPress={() => void refresh()}>
          {t("Refresh status")}
        </Button>
      );
    } else if (overall === "conflict") {
      cliControl = (
        <Button isDisabled={busy} onPress={() => setDetailsOpen(true)}>
          {t("CLI details")}
        </Button>
      );
    } else {
      cliControl = (
        <Button
          variant="primary"
          isDisabled={busy || !cli.available}
          pending={running?.kind === "cli" && running.action === "install"}
          pendingLabel={t("Registering…")}
          onPress={() => void change(false)}
        >
          {overall === "stale" ? t("Update CLI registration") : t("Install CLI")}
        </Button>
      );
    }
  }

  const confirmState = confirm ? editedSkill(skills[confirm].state) : null;
  return (
    <div className="cli-page">
      <section aria-label={t("CLI Integration")}>
        <SettingsSection title={t("Command line")}>
          <SettingsRow
            label={t("Zozovezor CLI")}
            status={
              <StatusBadge tone={overallBadge.tone} quiet>
                {overallBadge.text}
              </StatusBadge>
            }
            control={cliControl}
          >
            {cli && !cli.available ? (
              <div className="notice" data-tone="warning" role="status">
                <p className="notice-body">{t("Bundled CLI not found. Use an app with the runtime included.")}</p>
              </div>
            ) : null}
            <Compact title={t("CLI details and manual")} open={detailsOpen} onOpenChange={setDetailsOpen}>
              {() => (
                <CliDetails
                  cli={cli}
                  destination={destination}
                  busy={busy}
                  running={running}
                  helpOpen={helpOpen}
                  setHelpOpen={setHelpOpen}
                  onDestination={chooseDestination}
                  onInstall={() => void change(false)}
                  onRemove={() => void change(true)}
                  onRefresh={() => void refresh()}
                  onOpenManual={() => void openManual()}
                  onCopyPath={() => void copyPath()}
                />
              )}
            </Compact>
            {message && active ? (
              <Notice tone="error">
                <span className="pre-line">{message}</span>
              </Notice>
            ) : null}
          </SettingsRow>
        </SettingsSection>
      </section>
      <SettingsSection title={t("Use Zozovezor with AI tools")} description={skillDescription}>
        {skillClients.map((client) => (
          <SkillRow
            key={client}
            client={client}
            row={skills[client]}
            active={active}
            busy={busy}
            ready={ready}
            running={running}
            usageOpen={usageOpen[client]}
            onUsageOpen={(open) => setUsageOpen((all) => ({ ...all, [client]: open }))}
            onInspect={() => void inspect(client)}
            onAction={(action) => void skillAction(client, action)}
            onConfirm={() => setConfirm(client)}
            onCopyExample={() => void copyExample(client)}
          />
        ))}
      </SettingsSection>
      {confirm && confirmState ? (
        <OverwriteSkillDialog client={confirm} busy={busy} onCancel={() => setConfirm(null)} onOverwrite={() => void skillAction(confirm, "overwrite")} />
      ) : null}
      {snackbar.element}
    </div>
  );
}
