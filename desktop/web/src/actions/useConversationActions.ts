// STUB (minimal stand-in until the conversation actions land; replaced at merge). The workspace runs
// the copy actions by command through this hook; `report` is the workspace's reporting channel.
import type { Facade } from "../native/facade";
import { t } from "../i18n";

export interface ActionReport {
  success(runId: string, message: string): void;
  failure(runId: string, error: string): void;
}

export function useConversationActions(facade: Facade, report: ActionReport) {
  return {
    async copyText(_runId: string): Promise<void> {
      // Copying the transcript text belongs to the actions this stub stands in for.
    },
    async copyLink(runId: string): Promise<void> {
      if (!facade.copyLink) return;
      try {
        await facade.copyLink(runId);
        report.success(runId, t("Deep link copied"));
      } catch (failure) {
        report.failure(runId, String(failure));
      }
    },
  };
}
