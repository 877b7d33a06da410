// One agent skill's row on the AI integrations & CLI page, and the confirmation before the bundled
// skill replaces an edited one.
import type { ReactNode } from "react";
import { t } from "../../i18n";
import type { SkillClient } from "../../native/facade";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/DialogShell";
import { SettingsRow } from "../../components/Layout";
import { Notice, StatusBadge } from "../../components/Status";
import { editedSkill, skillStateBadge } from "../cliModel";
import { Compact } from "./Compact";
import { skillExample, type Running, type SkillRow as SkillRowState } from "./useCliIntegration";

export const clientNames: Record<SkillClient, string> = { claude: "Claude Code", codex: "Codex" };

export interface SkillRowProps {
  client: SkillClient;
  row: SkillRowState;
  active: boolean;
  busy: boolean;
  // The CLI is registered, so a skill can be added or overwritten.
  ready: boolean;
  running: Running | null;
  usageOpen: boolean;
  onUsageOpen(open: boolean): void;
  onInspect(): void;
  onAction(action: "install" | "reveal"): void;
  onConfirm(): void;
  onCopyExample(): void;
}

export function SkillRow({ client, row, active, busy, ready, running, usageOpen, onUsageOpen, onInspect, onAction, onConfirm, onCopyExample }: SkillRowProps) {
  const edited = editedSkill(row.state);
  const badge = skillStateBadge(row.state);
  const pending = running?.kind === "skill" && running.client === client ? running.action : null;
  let control: ReactNode = null;
  if (row.state === "conflict" || edited) {
    control = (
      <>
        <Button isDisabled={busy} pending={pending === "reveal"} onPress={() => onAction("reveal")}>
          {t("Show skill in Finder")}
        </Button>
        {edited ? (
          <Button isDisabled={busy || !ready} onPress={onConfirm}>
            {edited.bundled_changed ? t("Overwrite with latest…") : t("Restore bundled version…")}
          </Button>
        ) : null}
      </>
    );
  } else if (row.state === null && row.failed) {
    control = (
      <Button isDisabled={busy} onPress={onInspect}>
        {t("Refresh status")}
      </Button>
    );
  } else if (row.state !== "installed") {
    control = (
      <Button isDisabled={busy || row.state === null || !ready} pending={pending === "install"} onPress={() => onAction("install")}>
        {row.state === "update" ? t("Update skill") : t("Add skill")}
      </Button>
    );
  }
  return (
    <SettingsRow
      label={clientNames[client]}
      description={edited ? t("The skill has changed since Zozovezor last installed it. Your edits have been kept.") : undefined}
      status={
        <StatusBadge tone={badge.tone} quiet>
          {badge.text}
        </StatusBadge>
      }
      control={control}
    >
      {row.error && active ? <Notice tone="error">{row.error}</Notice> : null}
      {row.state === "installed" && ready ? (
        <Compact title={t("Usage")} description={t("How to use {0}", clientNames[client])} open={usageOpen} onOpenChange={onUsageOpen}>
          {() => (
            <div className="skill-usage">
              <p>{t("Paste this into a new {0} chat.", clientNames[client])}</p>
              <blockquote>{t(skillExample)}</blockquote>
              <div>
                <Button isDisabled={busy} onPress={onCopyExample}>
                  {t("Copy example")}
                </Button>
              </div>
            </div>
          )}
        </Compact>
      ) : null}
    </SettingsRow>
  );
}

export function OverwriteSkillDialog({ client, busy, onCancel, onOverwrite }: { client: SkillClient; busy: boolean; onCancel(): void; onOverwrite(): void }) {
  return (
    <DialogShell
      title={t("Overwrite the {0} skill?", clientNames[client])}
      isOpen
      busy={busy}
      onClose={onCancel}
      width={460}
      footer={
        <>
          <Button autoFocus isDisabled={busy} onPress={onCancel}>
            {t("Cancel")}
          </Button>
          <Button variant="danger" pending={busy} onPress={onOverwrite}>
            {t("Overwrite skill")}
          </Button>
        </>
      }
    >
      <p>{t("The bundled version will replace the current SKILL.md. Your edits will be lost.")}</p>
    </DialogShell>
  );
}
