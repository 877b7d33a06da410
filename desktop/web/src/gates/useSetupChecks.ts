// What the setup reads while it runs: this computer's model status (polled, and the preparation loop
// that downloads what is missing), cloud access, and the presentation names of applications.
import { useCallback, useEffect, useRef, useState } from "react";
import { useFacade } from "../native/FacadeContext";
import { usePresentationCache } from "../components/SourceLabel";
import { errorText } from "../shared/errors";
import { sourceKey, sourceKind } from "../shared/sources";
import { processingAccessChanged, useWindowEvent } from "../shared/windowEvents";
import type { Facade } from "../native/facade";
import { needsDownload, statusError, type ConversationLanguage, type LocalStatus, type ResumeFacts, type SetupAnswers } from "./setupModel";

// What a resumed setup checks: the account, this computer's models and the calendar.
export function resumeFacts(facade: Facade, withLocal: boolean): ResumeFacts {
  return {
    signedIn: async () => (await facade.accountStatus()).state === "signed_in",
    localStatus: withLocal ? (language) => facade.localModelStatus({ transcription_language: language }) : undefined,
    calendarReady: async () => {
      const status = await facade.calendarStatus();
      return Boolean(status?.connected && Array.isArray(status.selected) && status.selected.length > 0);
    },
  };
}

const sleep = (ms: number) => new Promise((done) => window.setTimeout(done, ms));

// Local status: once, then 2500 ms after each reply, while `polling`; a new `basis` (location and
// language) forgets what was read. `prepare` runs the preparation loop for a language: one loop at a
// time, which moves on to the latest wanted language before it stops.
export function useLocalPreparation(a: { polling: boolean; language: ConversationLanguage; basis: string; initialLanguage: ConversationLanguage }) {
  const facade = useFacade();
  const [status, setStatus] = useState<LocalStatus | null>(null);
  const [statusFailure, setStatusFailure] = useState<string | null>(null);
  const [prepError, setPrepError] = useState<string | null>(null);
  const [prepFailed, setPrepFailed] = useState(false);
  const [loopRunning, setLoopRunning] = useState(false);
  const wanted = useRef<ConversationLanguage>(a.initialLanguage);
  const loop = useRef(false);
  const { polling, language, basis } = a;

  useEffect(() => {
    setStatus(null);
    setStatusFailure(null);
    setPrepError(null);
  }, [basis]);
  useEffect(() => {
    if (!polling) return;
    let stopped = false;
    let timer = 0;
    const read = () => {
      facade.localModelStatus({ transcription_language: language }).then(
        (reply) => {
          if (stopped) return;
          setStatus(reply ?? null);
          setStatusFailure(null);
          timer = window.setTimeout(read, 2500);
        },
        (error: unknown) => {
          if (stopped) return;
          setStatusFailure(errorText(error));
          timer = window.setTimeout(read, 2500);
        },
      );
    };
    read();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [polling, facade, language]);

  const prepare = useCallback(
    async (language: ConversationLanguage, known: LocalStatus | null) => {
      wanted.current = language;
      if (loop.current) return;
      if (known && !known.running && !needsDownload(known) && !statusError(known)) return;
      loop.current = true;
      setLoopRunning(true);
      setPrepError(null);
      setPrepFailed(false);
      let current = language;
      for (;;) {
        try {
          const reply = await facade.localModelStatus({ transcription_language: current });
          if (reply?.running) {
            await sleep(2500);
            continue;
          }
          if (needsDownload(reply) || statusError(reply)) await facade.prepareLocalModels({ transcription_language: current });
        } catch (error) {
          if (wanted.current === current) {
            setPrepError(errorText(error));
            setPrepFailed(true);
          }
        }
        if (wanted.current !== current) {
          current = wanted.current;
          continue;
        }
        break;
      }
      loop.current = false;
      setLoopRunning(false);
      facade.localModelStatus({ transcription_language: wanted.current }).then(
        (reply) => setStatus(reply ?? null),
        (error: unknown) => setStatusFailure(errorText(error)),
      );
    },
    [facade],
  );
  return { status, setStatus, statusFailure, prepError, prepFailed, loopRunning, prepare };
}

export type CloudAccess = "checking" | "signed_in" | "signed_out" | { error: string };

// Cloud access, checked on the cloud step and again when the window regains focus or access changes.
export function useCloudAccess(location: SetupAnswers["location"], step: number): { cloudAccess: CloudAccess; checkCloud(): void } {
  const facade = useFacade();
  const [cloudAccess, setCloudAccess] = useState<CloudAccess>("checking");
  const checkCloud = useCallback(() => {
    if (location !== "cloud" || step !== 2) return;
    setCloudAccess("checking");
    resumeFacts(facade, false)
      .signedIn()
      .then(
        (signedIn) => setCloudAccess(signedIn ? "signed_in" : "signed_out"),
        (error: unknown) => setCloudAccess({ error: errorText(error) }),
      );
  }, [facade, location, step]);
  useEffect(checkCloud, [checkCloud]);
  useWindowEvent("focus", checkCloud);
  useWindowEvent(processingAccessChanged, checkCloud);
  return { cloudAccess, checkCloud };
}

// An application known only by its bundle id takes its presentation name once that is known.
export function usePresentedNames(sources: SetupAnswers["sources"], setAnswers: (update: (current: SetupAnswers) => SetupAnswers) => void): void {
  const presentations = usePresentationCache();
  const unnamed = sources
    .map((entry) => sourceKind(entry.source))
    .flatMap((kind, index) => (kind.kind === "application" && sources[index].display_name === kind.bundleId ? [kind.bundleId] : []))
    .join(" ");
  useEffect(() => {
    if (!presentations || !unnamed) return;
    let live = true;
    for (const bundleId of unnamed.split(" ")) {
      void presentations.presentation(bundleId).then((reply) => {
        const name = reply?.display_name;
        if (!live || !name) return;
        setAnswers((current) => ({
          ...current,
          sources: current.sources.map((entry) =>
            sourceKey(entry.source) === `application:${bundleId}` && entry.display_name === bundleId ? { ...entry, display_name: name } : entry,
          ),
        }));
      });
    }
    return () => {
      live = false;
    };
  }, [presentations, unnamed]); // eslint-disable-line react-hooks/exhaustive-deps
}
