// The quiet agent-skill update, run once per main-window load after the terms gate has passed.
// The skill settings page reads each client's outcome.
import type { Facade, SkillClient, SkillState } from "../native/facade";

export const skillClients: readonly SkillClient[] = ["claude", "codex"];
const outcomes = new Map<SkillClient, Promise<SkillState | { error: string }>>();

export function startSkillAutoUpdate(facade: Facade): void {
  if (outcomes.size > 0) return;
  for (const client of skillClients) {
    outcomes.set(
      client,
      facade.agentSkill(client, "auto_update").catch((error: unknown) => ({ error: String(error) })),
    );
  }
}

export function skillAutoUpdateOutcome(client: SkillClient): Promise<SkillState | { error: string }> | undefined {
  return outcomes.get(client);
}
