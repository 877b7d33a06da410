// The term registration's state beside the per-conversation store: what was loaded, the term field,
// the save destination, and the request for suggestions.
import { useEffect, useState } from "react";
import { t } from "../i18n";
import type { Facade } from "../native/facade";
import type { TermCandidate } from "../native/facade/glossary";
import type { Glossary } from "../newTranscription/terms";
import type { TranscriptDetail } from "../reader/model";
import { termError } from "./model";
import type { TermState } from "./termState";
import { linkedDestination, transcriptText } from "./terms";

export interface Loaded {
  detail: TranscriptDetail | null;
  glossaries: Glossary[] | null;
  eventFailed: boolean;
  detailFailed: boolean;
  mode: string | null;
  readiness: string | null;
}

// Loads the transcript, the glossaries (and the event's), the processing mode and the readiness of
// suggestions, again for each attempt. A new transcript text starts the suggestions over; the
// destination found for the event goes to `showDestination`.
export function useTermLoad(
  facade: Facade,
  runId: string,
  state: TermState,
  attempt: number,
  showDestination: (choice: string, name: string) => void,
) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  useEffect(() => {
    let live = true;
    setLoaded(null);
    void (async () => {
      const detailCall = facade.transcriptDetail(runId) as Promise<TranscriptDetail>;
      const [detail, glossaries, mode, readiness] = await Promise.allSettled([
        detailCall,
        facade.listGlossaries(),
        facade.speakerProcessingMode(),
        facade.operationReadiness("term_suggestions", runId),
      ]);
      const d = detail.status === "fulfilled" ? detail.value : null;
      const event = d?.entry.calendar_event ?? null;
      let eventList: Glossary[] | null = null;
      let eventFailed = false;
      if (event) {
        try {
          eventList = (await facade.eventGlossaries(event.key, event.title, null)) ?? [];
        } catch {
          eventFailed = true;
        }
      }
      if (!live) return;
      const list = glossaries.status === "fulfilled" ? glossaries.value : null;
      const text = transcriptText(d);
      if (text !== state.transcript) {
        // A new transcript text starts the suggestions over.
        state.transcript = text;
        state.candidates = null;
        state.done = new Set();
        state.queryError = false;
      }
      if (list && state.linked === null && !eventFailed) {
        const found = linkedDestination(eventList, list);
        state.linked = found.linked;
        state.destination = found.destination ? { id: found.destination.id, name: found.destination.name } : null;
        state.choiceRequired = found.choiceRequired;
      }
      showDestination(state.destination?.id ?? "", state.destination?.name ?? event?.title ?? d?.entry.title ?? "");
      setLoaded({
        detail: d,
        glossaries: list,
        eventFailed,
        detailFailed: d === null,
        mode: mode.status === "fulfilled" ? mode.value : null,
        readiness: readiness.status === "fulfilled" ? readiness.value.state : null,
      });
    })();
    return () => {
      live = false;
    };
  }, [facade, runId, attempt]); // eslint-disable-line react-hooks/exhaustive-deps
  return [loaded, setLoaded] as const;
}

// The term field: a term typed by hand, or the correction of the suggestion under review. Each keeps
// its draft in the store, by the original term ("" for the typed one).
export function useTermDraft(state: TermState) {
  const [reviewing, setReviewing] = useState<TermCandidate | null>(null);
  const [term, setTerm] = useState(() => state.drafts.get("") ?? "");
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [shownError, setShownError] = useState(false);
  const draftKey = reviewing?.original ?? "";
  const edit = (value: string) => {
    setTerm(value);
    state.drafts.set(draftKey, value);
    if (shownError) setFieldError(termError(value));
  };
  const review = (candidate: TermCandidate | null) => {
    setReviewing(candidate);
    const key = candidate?.original ?? "";
    setTerm(state.drafts.get(key) ?? candidate?.suggestion ?? "");
    setFieldError(null);
    setShownError(false);
  };
  // Shows the term's problem, and keeps it up to date while the term is edited.
  const showError = (problem: string) => {
    setShownError(true);
    setFieldError(problem);
  };
  return { reviewing, term, fieldError, edit, review, showError };
}

// The save destination: an existing glossary, or a new one by name that may be linked to the event.
export function useTermDestination(state: TermState) {
  const [choice, setChoice] = useState<string>("");
  const [name, setName] = useState("");
  const [nameError, setNameError] = useState<string | null>(null);
  const [choiceMessage, setChoiceMessage] = useState(false);
  const [linkEvent, setLinkEvent] = useState(true);
  const show = (id: string, glossaryName: string) => {
    setChoice(id);
    setName(glossaryName);
  };
  // A new glossary takes `newName` as its name.
  const choose = (id: string, glossaries: Glossary[] | null, newName: string) => {
    setChoice(id);
    setChoiceMessage(false);
    state.choiceRequired = false;
    const glossary = glossaries?.find((g) => g.id === id);
    setName(glossary ? glossary.name : newName);
  };
  const editName = (value: string) => {
    setName(value);
    setNameError(null);
  };
  return { choice, name, nameError, setNameError, choiceMessage, setChoiceMessage, linkEvent, setLinkEvent, show, choose, editName };
}

// Asks for suggestions once the operation is ready and the processing mode is still the loaded one,
// and keeps them only while the transcript text is the one they were asked for. A reply to an
// abandoned request is dropped.
export function useSuggestionSearch(p: {
  facade: Facade;
  runId: string;
  state: TermState;
  loaded: Loaded | null;
  setLoaded: (update: (old: Loaded | null) => Loaded | null) => void;
  refresh(): void;
  setSaveError(error: string | null): void;
}) {
  const { facade, runId, state, setLoaded, refresh } = p;
  const [modeChanged, setModeChanged] = useState(false);
  const find = async () => {
    if (state.pending) return;
    const mine = ++state.generation;
    state.pending = true;
    setModeChanged(false);
    refresh();
    const settle = (apply: () => void) => {
      if (mine !== state.generation) return;
      state.pending = false;
      apply();
      refresh();
    };
    try {
      const access = await facade.operationReadiness("term_suggestions", runId);
      if (access.state !== "ready") {
        settle(() => setLoaded((old) => (old ? { ...old, readiness: access.state } : old)));
        return;
      }
      const mode = await facade.speakerProcessingMode();
      if (mode !== p.loaded?.mode) {
        settle(() => {
          setModeChanged(true);
          setLoaded((old) => (old ? { ...old, mode } : old));
        });
        return;
      }
      const reply = await facade.termSuggestions(state.transcript, crypto.randomUUID());
      const again = (await facade.transcriptDetail(runId)) as TranscriptDetail;
      settle(() => {
        if (transcriptText(again) !== state.transcript) {
          state.queryError = true;
          p.setSaveError(t("The transcript changed. Reopen this dialog to check the latest text."));
          return;
        }
        state.queryError = false;
        state.candidates = reply.candidates ?? [];
      });
    } catch {
      settle(() => (state.queryError = true));
    }
  };
  return { modeChanged, find };
}
