// The AI integrations & CLI page's state: the CLI registration, each agent skill's state, and the one
// action that runs at a time (the page, and the dialog around it, are busy meanwhile).
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../../i18n";
import { useFacade } from "../../native/FacadeContext";
import type { SkillClient, SkillState } from "../../native/facade";
import type { CliDestination, CliIntegration } from "../../native/facade/maintenance";
import { useSnackbar } from "../../components/Snackbar";
import { skillAutoUpdateOutcome, skillClients } from "../../shared/skillAutoUpdate";
import { editedSkill, initialDestination, skillStateOf } from "../cliModel";
import type { SettingsPageProps } from "../types";
import { useLatestRequest, type LatestRequest } from "../../shared/useLatestRequest";

export const skillExample = "Find my latest saved conversation in Zozovezor and tell me its title and date.";

// Clients whose start-up outcome no longer counts: their skill was installed or overwritten here.
const outcomeDropped = new Set<SkillClient>();

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface SkillRow {
  state: SkillState | null;
  error: string | null;
  // The last inspection failed, so the state is unknown.
  failed: boolean;
}

export type Running = { kind: "cli"; action: "install" | "remove" | "refresh" | "copy" | "manual" } | { kind: "skill"; client: SkillClient; action: string };

export function useCliIntegration({ active, setBusy }: SettingsPageProps) {
  const facade = useFacade();
  const snackbar = useSnackbar(active);
  const [cli, setCli] = useState<CliIntegration | null>(null);
  const [destination, setDestination] = useState<CliDestination>("system");
  const [message, setMessage] = useState<string | null>(null);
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

  const chooseDestination = (next: CliDestination) => {
    destinationChosen.current = true;
    setDestination(next);
    setMessage(null);
    snackbar.clear();
  };

  const copyExample = (client: SkillClient) =>
    perform({ kind: "skill", client, action: "copy" }, async () => {
      snackbar.clear();
      try {
        await facade.copySkillExample(t(skillExample));
        snackbar.show(t("Example copied"));
      } catch (error) {
        setSkills((all) => ({ ...all, [client]: { ...all[client], error: failureText(error) } }));
      }
    });

  return {
    snackbar,
    cli,
    destination,
    chooseDestination,
    message,
    running,
    busy,
    skills,
    usageOpen,
    setUsageOpen,
    confirm,
    setConfirm,
    inspect,
    change,
    refresh,
    copyPath,
    openManual,
    skillAction,
    copyExample,
  };
}
