// Why the workspace's commands are unavailable now, from the broadest reason to the narrowest; null
// where a command may run.
import { t } from "../i18n";
import type { ReaderStatus } from "../reader/Reader";

export function disabledReasons(s: {
  view: "library" | "speakers";
  ready: boolean;
  searchShown: boolean;
  selected: string | null;
  switching: boolean;
  readerStatus: ReaderStatus;
  firstLoading: boolean;
}) {
  const { readerStatus, selected } = s;
  const notLibrary = s.view !== "library" ? t("Open the conversation library first") : null;
  const notReady = s.ready ? null : t("The app is not ready yet");
  const noConversation =
    notLibrary ??
    (s.searchShown || selected === null
      ? t("Select a conversation first")
      : s.switching || readerStatus.runId !== selected || !readerStatus.loaded
        ? t("Wait for the conversation to load")
        : null);
  const noFinal = noConversation ?? (readerStatus.hasFinal ? null : t("Final output is not ready yet"));
  const noTopics = noFinal ?? (readerStatus.hasTopics ? null : t("No topics available"));
  const noList = notReady ?? (s.firstLoading ? t("Loading conversations…") : null);
  const noAudio = noConversation ?? (readerStatus.hasAudio ? null : t("No audio available"));
  const noMatches = noFinal ?? (readerStatus.hasMatches ? null : t("Search the transcript first"));
  return { notLibrary, notReady, noConversation, noFinal, noTopics, noList, noAudio, noMatches };
}
