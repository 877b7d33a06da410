// The settings dialog's AI integrations & CLI page: registering the shell command `zozovezor` on the
// PATH, and the agent skills for Claude Code and Codex.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../../i18n";
import { useFacade } from "../../native/FacadeContext";
import type { SkillClient, SkillState } from "../../native/facade";
import type { CliDestination, CliIntegration } from "../../native/facade/maintenance";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/DialogShell";
import { PathText, Select, SettingsRow, SettingsSection } from "../../components/Layout";
import { Notice, StatusBadge } from "../../components/Status";
import { useSnackbar } from "../../components/Snackbar";
import { skillAutoUpdateOutcome, skillClients } from "../../shared/skillAutoUpdate";
import { cliStateBadge, editedSkill, initialDestination, overallState, skillStateBadge, skillStateOf } from "../cliModel";
import type { SettingsPageProps } from "../types";
import { useLatestRequest, type LatestRequest } from "../../shared/useLatestRequest";
import "../maintenance.css";

const clientNames: Record<SkillClient, string> = { claude: "Claude Code", codex: "Codex" };
const skillExample = "Find my latest saved conversation in Zozovezor and tell me its title and date.";

// Clients whose start-up outcome no longer counts: their skill was installed or overwritten here.
const outcomeDropped = new Set<SkillClient>();

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// A compact disclosure whose content is built only while open.
function Compact({
  title,
  label,
  open,
  onOpenChange,
  children,
}: {
  title: string;
  label?: string;
  open: boolean;
  onOpenChange(open: boolean): void;
  children: () => ReactNode;
}) {
  const panel = useId();
  return (
    <div className="disclosure" data-expanded={open || undefined}>
      <button type="button" className="disclosure-trigger" aria-expanded={open} aria-controls={panel} aria-label={label} onClick={() => onOpenChange(!open)}>
        <span className="disclosure-caret" aria-hidden="true">
          ›
        </span>
        {title}
      </button>
      {open ? <div id={panel}>{children()}</div> : null}
    </div>
  );
}

interface SkillRow {
  state: SkillState | null;
  error: string | null;
  // The last inspection failed, so the state is unknown.
  failed: boolean;
}

type Running = { kind: "cli"; action: "install" | "remove" | "refresh" | "copy" | "manual" } | { kind: "skill"; client: SkillClient; action: string };

export function CliPage({ active, setBusy }: SettingsPageProps) {
  useLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar(active);
  const [cli, setCli] = useState<CliIntegration | null>(null);
  const [destination, setDestination] = useState<CliDestination>("system");
  const [message, setMessage] = useState<string | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [running, setRunning] = useState<Running | null>(null);
  const [skills, setSkills] = useState<Record<SkillClient, SkillRow>>({
    claude: { state: null, error: null, failed: false },
    codex: { state: null, error: null, failed: false },
  });
  const [usageOpen, setUsageOpen] = useState<Record<SkillClient, boolean>>({ claude: false, codex: false });
  const [confirm, setConfirm] = useState<SkillClient | null>(null);
  const started = useRef(false);
  const destinationChosen = useRef(false);
  const inspections: Record<SkillClient, LatestRequest> = { claude: useLatestRequest(), codex: useLatestRequest() };
  const busy = running !== null;

  const accept = useCallback((reply: CliIntegration) => {
    setCli(reply);
    if (!destinationChosen.current) {
      destinationChosen.current = true;
      setDestination(initialDestination(reply));
    }
  }, []);

  const readCli = useCallback(async () => {
    accept(await facade.cliIntegration());
  }, [accept, facade]);

  const inspect = useCallback(
    async (client: SkillClient) => {
      const mine = inspections[client].begin();
      const outcome = outcomeDropped.has(client) ? undefined : await skillAutoUpdateOutcome(client);
      try {
        const state = skillStateOf(await facade.agentSkill(client, "inspect"));
        if (!mine()) return;
        const startupFailure =
          state === "update" && !outcomeDropped.has(client) && outcome && typeof outcome === "object" && "error" in outcome ? String(outcome.error) : null;
        setSkills((all) => ({ ...all, [client]: { state, error: startupFailure, failed: false } }));
      } catch (error) {
        if (!mine()) return;
        setSkills((all) => ({ ...all, [client]: { state: null, error: failureText(error), failed: true } }));
      }
    },
    [facade],
  );

  const inspectAll = useCallback(() => {
    for (const client of skillClients) void inspect(client);
  }, [inspect]);

  useEffect(() => {
    if (!active || started.current) return;
    started.current = true;
    readCli().catch((error: unknown) => setMessage(failureText(error)));
    inspectAll();
  }, [active, inspectAll, readCli]);

  // One action at a time; the page (and the dialog around it) is busy meanwhile.
  const perform = async (what: Running, work: () => Promise<void>) => {
    if (running) return;
    setRunning(what);
    setBusy(true);
    try {
      await work();
    } finally {
      setRunning(null);
      setBusy(false);
    }
  };

  const change = (remove: boolean) =>
    perform({ kind: "cli", action: remove ? "remove" : "install" }, async () => {
      snackbar.clear();
      setMessage(null);
      try {
        accept(await facade.changeCliRegistration(destination, remove));
        snackbar.show(remove ? t("Registration removed.") : t("CLI registered."));
      } catch (error) {
        const first = failureText(error);
        try {
          await readCli();
          setMessage(first);
        } catch (again) {
          setCli(null);
          setMessage(`${first}\n${t("Could not confirm current status: {1}", first, failureText(again))}`);
        }
      }
    });

  const refresh = () =>
    perform({ kind: "cli", action: "refresh" }, async () => {
      snackbar.clear();
      setMessage(null);
      try {
        await readCli();
      } catch (error) {
        setCli(null);
        setMessage(failureText(error));
      }
      inspectAll();
    });

  const copyPath = () =>
    perform({ kind: "cli", action: "copy" }, async () => {
      snackbar.clear();
      setMessage(null);
      try {
        await facade.copyCliPath();
        snackbar.show(t("Absolute path copied."));
      } catch (error) {
        setMessage(failureText(error));
      }
    });

  const openManual = () =>
    perform({ kind: "cli", action: "manual" }, async () => {
      snackbar.clear();
      setMessage(null);
      try {
        await facade.openCliManual();
      } catch (error) {
        setMessage(failureText(error));
      }
    });

  const skillAction = (client: SkillClient, action: "install" | "overwrite" | "reveal") =>
    perform({ kind: "skill", client, action }, async () => {
      snackbar.clear();
      const edited = editedSkill(skills[client].state);
      try {
        const reply = await facade.agentSkill(client, action, action === "overwrite" ? edited?.revision : undefined);
        inspections[client].drop();
        if (action !== "reveal") outcomeDropped.add(client);
        setSkills((all) => ({ ...all, [client]: { state: skillStateOf(reply), error: null, failed: false } }));
        if (action === "install" && skillStateOf(reply) === "installed") setUsageOpen((all) => ({ ...all, [client]: true }));
      } catch (error) {
        const failure = failureText(error);
        await inspect(client);
        setSkills((all) => ({ ...all, [client]: { ...all[client], error: failure } }));
      } finally {
        setConfirm(null);
      }
    });

  const chosen = cli ? cli[destination] : null;
  const overall = cli ? overallState(cli, destination) : null;
  const overallBadge = cliStateBadge(overall);
  const chosenBadge = cliStateBadge(chosen?.state ?? null);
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

  const managedHere = chosen !== null && chosen.state === "registered" && chosen.can_remove;
  const installDisabled = busy || !cli?.available || chosen?.state === "conflict" || managedHere;

  const details = () => (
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
              onChange={(next) => {
                destinationChosen.current = true;
                setDestination(next);
                setMessage(null);
                snackbar.clear();
              }}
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
              onPress={() => void change(false)}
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
        <Button variant="link" isDisabled={busy} onPress={() => void openManual()}>
          {t("Open CLI manual")}
        </Button>
        {chosen?.can_remove ? (
          <Button isDisabled={busy} pending={running?.kind === "cli" && running.action === "remove"} onPress={() => void change(true)}>
            {t("Remove registration")}
          </Button>
        ) : null}
        <Button variant="icon" aria-label={t("Refresh status")} isDisabled={busy} onPress={() => void refresh()}>
          <span aria-hidden="true">↻</span>
        </Button>
      </div>
      <Compact title={t("AI and automation / Command not found")} open={helpOpen} onOpenChange={setHelpOpen}>
        {() => (
          <div className="cli-details">
            <p>{t("Use this absolute path in your tool's executable settings. Launching the CLI this way does not require PATH configuration.")}</p>
            <div className="cli-actions">
              {cli ? <PathText path={cli.launcher} /> : null}
              <Button isDisabled={busy || !cli} onPress={() => void copyPath()}>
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
              {details}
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
        {skillClients.map((client) => {
          const row = skills[client];
          const edited = editedSkill(row.state);
          const badge = skillStateBadge(row.state);
          const pending = running?.kind === "skill" && running.client === client ? running.action : null;
          let control: ReactNode = null;
          if (row.state === "conflict" || edited) {
            control = (
              <>
                <Button isDisabled={busy} pending={pending === "reveal"} onPress={() => void skillAction(client, "reveal")}>
                  {t("Show skill in Finder")}
                </Button>
                {edited ? (
                  <Button isDisabled={busy || !ready} onPress={() => setConfirm(client)}>
                    {edited.bundled_changed ? t("Overwrite with latest…") : t("Restore bundled version…")}
                  </Button>
                ) : null}
              </>
            );
          } else if (row.state === null && row.failed) {
            control = (
              <Button isDisabled={busy} onPress={() => void inspect(client)}>
                {t("Refresh status")}
              </Button>
            );
          } else if (row.state !== "installed") {
            control = (
              <Button isDisabled={busy || row.state === null || !ready} pending={pending === "install"} onPress={() => void skillAction(client, "install")}>
                {row.state === "update" ? t("Update skill") : t("Add skill")}
              </Button>
            );
          }
          return (
            <SettingsRow
              key={client}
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
                <Compact
                  title={t("Usage")}
                  label={t("How to use {0}", clientNames[client])}
                  open={usageOpen[client]}
                  onOpenChange={(open) => setUsageOpen((all) => ({ ...all, [client]: open }))}
                >
                  {() => (
                    <div className="skill-usage">
                      <p>{t("Paste this into a new {0} chat.", clientNames[client])}</p>
                      <blockquote>{t(skillExample)}</blockquote>
                      <div>
                        <Button
                          isDisabled={busy}
                          onPress={() =>
                            void perform({ kind: "skill", client, action: "copy" }, async () => {
                              snackbar.clear();
                              try {
                                await facade.copySkillExample(t(skillExample));
                                snackbar.show(t("Example copied"));
                              } catch (error) {
                                setSkills((all) => ({ ...all, [client]: { ...all[client], error: failureText(error) } }));
                              }
                            })
                          }
                        >
                          {t("Copy example")}
                        </Button>
                      </div>
                    </div>
                  )}
                </Compact>
              ) : null}
            </SettingsRow>
          );
        })}
      </SettingsSection>
      {confirm && confirmState ? (
        <DialogShell
          title={t("Overwrite the {0} skill?", clientNames[confirm])}
          isOpen
          busy={busy}
          onClose={() => setConfirm(null)}
          width={460}
          footer={
            <>
              <Button autoFocus isDisabled={busy} onPress={() => setConfirm(null)}>
                {t("Cancel")}
              </Button>
              <Button variant="danger" pending={busy} onPress={() => void skillAction(confirm, "overwrite")}>
                {t("Overwrite skill")}
              </Button>
            </>
          }
        >
          <p>{t("The bundled version will replace the current SKILL.md. Your edits will be lost.")}</p>
        </DialogShell>
      ) : null}
      {snackbar.element}
    </div>
  );
}
