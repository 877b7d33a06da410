// Command-line registration and agent skill states as the AI integrations page shows them.
import { t } from "../i18n";
import type { Tone } from "../components/Status";
import type { SkillState } from "../native/facade";
import type { CliDestination, CliIntegration } from "../native/facade/maintenance";

const cliStates: Record<string, { label: string; tone: Tone }> = {
  missing: { label: "Not registered", tone: "neutral" },
  registered: { label: "Registered", tone: "active" },
  stale: { label: "Registration needs updating", tone: "warning" },
  conflict: { label: "Used by an existing command", tone: "warning" },
};

export function cliStateBadge(state: string | null): { text: string; tone: Tone } {
  const known = state !== null && Object.hasOwn(cliStates, state) ? cliStates[state] : null;
  return known ? { text: t(known.label), tone: known.tone } : { text: t("Status unconfirmed"), tone: "neutral" };
}

// The destination shown first: the user's when only it holds (or held) the registration.
export function initialDestination(cli: CliIntegration): CliDestination {
  return cli.system.state === "missing" && (cli.user.state === "registered" || cli.user.state === "stale") ? "user" : "system";
}

export function overallState(cli: CliIntegration, destination: CliDestination): string {
  if (cli.system.state === "registered" || cli.user.state === "registered") return "registered";
  return cli[destination].state;
}

export function editedSkill(state: SkillState | null | undefined): { revision: string; bundled_changed: boolean } | null {
  return state !== null && typeof state === "object" && "edited" in state && state.edited ? state.edited : null;
}

const skillStates: Record<string, { label: string; tone: Tone }> = {
  missing: { label: "Skill not installed", tone: "neutral" },
  installed: { label: "Skill installed", tone: "active" },
  update: { label: "Skill update available", tone: "neutral" },
  conflict: { label: "A skill with this name already exists", tone: "warning" },
};

export function skillStateBadge(state: SkillState | null | undefined): { text: string; tone: Tone } {
  if (editedSkill(state)) return { text: t("Skill modified"), tone: "warning" };
  const known = typeof state === "string" && Object.hasOwn(skillStates, state) ? skillStates[state] : null;
  return known ? { text: t(known.label), tone: known.tone } : { text: t("Status unconfirmed"), tone: "neutral" };
}

// A reply of `agent_skill` in the form this page reads, or null when it is not a skill state.
export function skillStateOf(reply: unknown): SkillState | null {
  if (typeof reply === "string") return ["missing", "installed", "update", "conflict"].includes(reply) ? (reply as SkillState) : null;
  const edited = editedSkill(reply as SkillState);
  return edited && typeof edited.revision === "string" ? { edited: { revision: edited.revision, bundled_changed: Boolean(edited.bundled_changed) } } : null;
}
