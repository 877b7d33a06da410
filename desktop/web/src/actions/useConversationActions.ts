// The copy actions the workspace runs by command, reported through the workspace's channel.
import type { Facade } from "../native/facade";
import { t } from "../i18n";
import { errorText } from "../shared/errors";

export interface ActionReport {
  success(runId: string, message: string): void;
  failure(runId: string, error: string): void;
}

export function useConversationActions(facade: Facade, report: ActionReport) {
  const run = async (runId: string, work: (() => Promise<void>) | undefined, message: string) => {
    if (!work) return;
    try {
      await work();
      report.success(runId, t(message));
    } catch (failure) {
      report.failure(runId, errorText(failure));
    }
  };
  return {
    copyText: (runId: string) => run(runId, facade.copyTranscriptText && (() => facade.copyTranscriptText!(runId)), "Transcript copied"),
    copyLink: (runId: string) => run(runId, facade.copyLink && (() => facade.copyLink!(runId)), "Deep link copied"),
    copyPath: (runId: string, target: "summary" | "transcript") =>
      run(
        runId,
        facade.copyTranscriptFilePath && (() => facade.copyTranscriptFilePath!(runId, target)),
        target === "summary" ? "Summary file path copied" : "Transcript file path copied",
      ),
    openCalendarEvent: async (runId: string, key: string) => {
      if (!facade.calendarOpenEvent) return;
      try {
        await facade.calendarOpenEvent(key);
      } catch (failure) {
        report.failure(runId, t("Could not open Calendar event: {0}", errorText(failure)));
      }
    },
  };
}
