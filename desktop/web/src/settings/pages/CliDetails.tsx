// The CLI details under the command line row: the registration destination and its status, the
// manual, and help for a command that is not found.
import { t } from "../../i18n";
import type { CliDestination, CliIntegration } from "../../native/facade/maintenance";
import { Button } from "../../components/Button";
import { PathText, Select, SettingsRow } from "../../components/Layout";
import { StatusBadge } from "../../components/Status";
import { cliStateBadge } from "../cliModel";
import { Compact } from "./Compact";
import type { Running } from "./useCliIntegration";

export interface CliDetailsProps {
  cli: CliIntegration | null;
  destination: CliDestination;
  busy: boolean;
  running: Running | null;
  helpOpen: boolean;
  setHelpOpen(open: boolean): void;
  onDestination(next: CliDestination): void;
  onInstall(): void;
  onRemove(): void;
  onRefresh(): void;
  onOpenManual(): void;
  onCopyPath(): void;
}

export function CliDetails(props: CliDetailsProps) {
  const { cli, destination, busy, running, helpOpen, setHelpOpen, onDestination, onInstall, onRemove, onRefresh, onOpenManual, onCopyPath } = props;
  const chosen = cli ? cli[destination] : null;
  const chosenBadge = cliStateBadge(chosen?.state ?? null);
  const managedHere = chosen !== null && chosen.state === "registered" && chosen.can_remove;
  const installDisabled = busy || !cli?.available || chosen?.state === "conflict" || managedHere;
  return (
  <div className="cli-details">
    <h4>{t("Command registration")}</h4>
    <p>
      {t("cli.register.before")} <code>zozovezor</code> {t("cli.register.after")}
    </p>
    {cli?.isolated ? <p className="small muted">{t("Verification build: registration uses a folder dedicated to this build.")}</p> : null}
    <div className="settings-rows" data-grouped>
      <SettingsRow
        label={t("Destination")}
        description={`${destination === "system" ? t("macOS will ask for administrator authentication if needed.") : t("The caller's PATH must include ~/.local/bin.")} ${t("Shell configuration files are not changed.")}`}
        control={
          <Select<CliDestination>
            label={t("CLI registration destination")}
            options={[
              { value: "system", label: t("Standard (/usr/local/bin)") },
              { value: "user", label: t("This user only (~/.local/bin)") },
            ]}
            value={destination}
            isDisabled={busy}
            onChange={onDestination}
          />
        }
      />
      <SettingsRow
        label={t("Registration status")}
        description={chosen ? <PathText path={chosen.path} /> : null}
        status={
          <StatusBadge tone={chosenBadge.tone} quiet>
            {chosenBadge.text}
          </StatusBadge>
        }
        control={
          <Button
            variant="primary"
            isDisabled={installDisabled}
            pending={running?.kind === "cli" && running.action === "install"}
            pendingLabel={t("Registering…")}
            onPress={onInstall}
          >
            {t("Install CLI")}
          </Button>
        }
      >
        {chosen?.state === "conflict" ? (
          <p className="small">
            {t("Check the existing command before registering.")}
            {chosen.target ? (
              <>
                {" "}
                {t("Link target: ")}
                <code>{chosen.target}</code>
              </>
            ) : null}
          </p>
        ) : null}
        {chosen && chosen.state === "registered" && !chosen.can_remove ? (
          <p className="small">{t("This registration is managed externally. Register it again to allow removal from this app.")}</p>
        ) : null}
      </SettingsRow>
    </div>
    <div className="cli-actions">
      <Button variant="link" isDisabled={busy} onPress={onOpenManual}>
        {t("Open CLI manual")}
      </Button>
      {chosen?.can_remove ? (
        <Button isDisabled={busy} pending={running?.kind === "cli" && running.action === "remove"} onPress={onRemove}>
          {t("Remove registration")}
        </Button>
      ) : null}
      <Button variant="icon" aria-label={t("Refresh status")} isDisabled={busy} onPress={onRefresh}>
        <span aria-hidden="true">↻</span>
      </Button>
    </div>
    <Compact title={t("AI and automation / Command not found")} open={helpOpen} onOpenChange={setHelpOpen}>
      {() => (
        <div className="cli-details">
          <p>{t("Use this absolute path in your tool's executable settings. Launching the CLI this way does not require PATH configuration.")}</p>
          <div className="cli-actions">
            {cli ? <PathText path={cli.launcher} /> : null}
            <Button isDisabled={busy || !cli} onPress={onCopyPath}>
              {t("Copy absolute path")}
            </Button>
          </div>
          <p>
            {t("cli.check.before")} <code>command -v zozovezor</code>{" "}
            {t("cli.check.after")}
          </p>
          <p>
            {t("cli.path.before")} <code>$HOME/.local/bin</code> {t("cli.path.after")}
          </p>
          <pre>export PATH="$HOME/.local/bin:$PATH"</pre>
          <p className="small muted">{t("If your shell exits early depending on TTY availability, add this before that check. Open a new terminal after changing the settings.")}</p>
        </div>
      )}
    </Compact>
  </div>
  );
}
