// Transcript links from the system (and from summaries): each waits until the library is loaded and
// no dialog is open, then shows its conversation, read afresh from the library.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { parseDeepLink } from "../shared/deepLinks";
import { summaryLink } from "../reader/summaryLinks";
import type { TranscriptEntry } from "./model";

export function useDeepLinks(a: {
  ready: boolean;
  loaded: boolean;
  overlay: unknown;
  relabelOpen: boolean;
  openDrafts(): void;
  setGlobalError(error: string | null): void;
  // The link's conversation is in `entries`, the library's fresh list.
  show(runId: string, entries: TranscriptEntry[]): void;
}): { openSummaryLink(href: string): void } {
  const facade = useFacade();
  const [pendingLink, setPendingLink] = useState<string | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    facade.subscribeDeepLinks((link) => live && setPendingLink(link)).then(
      (stop) => {
        if (live) unlisten = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [facade]);

  const handlingLink = useRef(false);
  useEffect(() => {
    if (pendingLink === null || !a.ready || !a.loaded || a.overlay !== null || a.relabelOpen || handlingLink.current) return;
    if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]')) return;
    const link = pendingLink;
    const parsed = parseDeepLink(link);
    if (parsed.kind === "drafts") {
      setPendingLink(null);
      a.openDrafts();
      return;
    }
    if (parsed.kind === "invalid") {
      setPendingLink(null);
      a.setGlobalError(t("Invalid transcript link."));
      return;
    }
    handlingLink.current = true;
    setPendingLink(null);
    void (async () => {
      try {
        const reply = await facade.listTranscripts();
        if (!reply.some((candidate) => candidate.run_id === parsed.runId)) {
          a.setGlobalError(t("Transcript not found."));
          return;
        }
        a.show(parsed.runId, reply);
      } catch (failure) {
        a.setGlobalError(String(failure));
      } finally {
        handlingLink.current = false;
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pendingLink, a.ready, a.loaded, a.overlay, a.relabelOpen]);

  // A summary's links: web and mail addresses through the desktop's opener, transcript links as if the
  // system had opened them, anything else not at all.
  const openSummaryLink = useCallback(
    (href: string) => {
      const target = summaryLink(href);
      if (target.kind === "external") facade.openServiceLink(target.url).catch(() => undefined);
      else if (target.kind === "transcript") setPendingLink(target.link);
    },
    [facade],
  );
  return { openSummaryLink };
}
