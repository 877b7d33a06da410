// The voice sample of the registration form: a section of a WAV file, or a saved conversation's
// voice candidate; and its preview, which any change to the section discards.
import { useEffect, useMemo, useState } from "react";
import type { Facade } from "../native/facade";
import type { SpeakerCandidate } from "../native/facade/speakers";
import type { TranscriptEntry } from "../native/wire/library";
import { errorText } from "../shared/errors";
import { useLatestRequest } from "../shared/useLatestRequest";
import { wavSection } from "./model";

export type SampleSource = "wav" | "conversation";

// The section in use: path, whole start second and duration in ms.
export interface SampleSection {
  path: string;
  startSecond: number;
  durationMs: number;
}

export function useSamplePreview(facade: Facade, setError: (error: string | null) => void) {
  const [preview, setPreview] = useState<{ key: string; bytes: number[] } | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const run = async (section: SampleSection | null) => {
    if (!section) return;
    const key = JSON.stringify(section);
    setPreviewing(true);
    setError(null);
    try {
      const bytes = await facade.previewSpeakerAudio(section.path, section.startSecond, section.durationMs);
      setPreview({ key, bytes });
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setPreviewing(false);
    }
  };
  // The preview's samples while it is of `section`, else null.
  const of = (section: SampleSection | null) => (preview !== null && section !== null && preview.key === JSON.stringify(section) ? preview.bytes : null);
  return { previewing, run, of, discard: () => setPreview(null) };
}

// A WAV file and the section of it to use, as typed.
export function useWavSample(discardPreview: () => void) {
  const [path, setPath] = useState<string | null>(null);
  const [start, setStart] = useState("0");
  const [duration, setDuration] = useState("6");
  return {
    path,
    start,
    duration,
    setPath: (next: string) => (setPath(next), discardPreview()),
    setStart: (next: string) => (setStart(next), discardPreview()),
    setDuration: (next: string) => (setDuration(next), discardPreview()),
  };
}

export type WavSample = ReturnType<typeof useWavSample>;

// The saved conversations (listed once the conversation source is chosen), the chosen one's voice
// candidates, and the chosen candidate.
export function useConversationSample(facade: Facade, shown: boolean, discardPreview: () => void) {
  const [entries, setEntries] = useState<TranscriptEntry[] | null>(null);
  const [runId, setRunId] = useState<string | null>(null);
  const [candidates, setCandidates] = useState<SpeakerCandidate[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [index, setIndex] = useState<number | null>(null);
  const [revealError, setRevealError] = useState<string | null>(null);
  const request = useLatestRequest();

  useEffect(() => {
    if (!shown || entries !== null) return;
    let live = true;
    facade.listTranscripts().then(
      (list) => live && setEntries(list),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, [shown, entries, facade]);

  const chooseConversation = (run: string) => {
    setRunId(run);
    setIndex(null);
    setCandidates(null);
    setLoadError(null);
    discardPreview();
    if (!run) return;
    const mine = request.begin();
    setLoading(true);
    facade.speakerCandidates(run).then(
      (reply) => {
        if (!mine()) return;
        setCandidates(reply.entries);
        setLoading(false);
      },
      (reason) => {
        if (!mine()) return;
        setLoadError(errorText(reason));
        setLoading(false);
      },
    );
  };
  const chooseCandidate = (next: number | null) => {
    setIndex(next);
    setRevealError(null);
    discardPreview();
  };
  const candidate = candidates && index !== null ? (candidates[index] ?? null) : null;
  return { entries, runId, candidates, loading, loadError, index, candidate, revealError, setRevealError, chooseConversation, chooseCandidate };
}

export type ConversationSample = ReturnType<typeof useConversationSample>;

export function sampleSection(source: SampleSource, wav: WavSample, conversation: ConversationSample): SampleSection | null {
  if (source === "conversation") {
    const candidate = conversation.candidate;
    if (!candidate || !(candidate.sample_duration_ms > 0) || candidate.sample_duration_ms > 60000) return null;
    return { path: candidate.preview_path, startSecond: 0, durationMs: candidate.sample_duration_ms };
  }
  const parsed = wav.path ? wavSection(wav.start, wav.duration) : null;
  return parsed && wav.path ? { path: wav.path, ...parsed } : null;
}

// The section, the same object while its inputs stay the same.
export function useSampleSection(source: SampleSource, wav: WavSample, conversation: ConversationSample): SampleSection | null {
  const { candidate } = conversation;
  const { path, start, duration } = wav;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => sampleSection(source, wav, conversation), [source, candidate, path, start, duration]);
}
