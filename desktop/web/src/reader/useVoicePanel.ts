// The inline voice registration panel under its utterance: opening it pauses the player and centres
// the utterance, switching moves it to another alternative, and closing it puts the scroll position
// back and reports the result.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { RegisteredSpeakerResult } from "../speakers/InlineVoicePanel";
import type { VoicePanelResult, VoiceRequest } from "./types";
import type { Block } from "./model";
import { centre } from "./Blocks";
import { useRequest } from "./useRequest";

export function useVoicePanel(a: {
  request: (VoiceRequest & { sequence: number }) | null;
  runId: string;
  scroller: RefObject<HTMLDivElement | null>;
  text: RefObject<HTMLDivElement | null>;
  onOpen(): void;
  onClose?(runId: string, result: VoicePanelResult | null, lastSample: string | null): void;
}) {
  const { request, runId, scroller, text } = a;
  const [voice, setVoice] = useState<{ request: VoiceRequest; at: number } | null>(null);
  const savedScroll = useRef(0);
  useRequest(request?.sequence, () => {
    if (!request) return;
    savedScroll.current = scroller.current?.scrollTop ?? 0;
    a.onOpen();
    setVoice({ request, at: 0 });
  });
  const voiceIndex = voice ? (voice.request.alternatives[voice.at]?.index ?? voice.request.index) : null;
  const voiceCandidate = voice ? (voice.request.alternatives[voice.at]?.candidate ?? voice.request.candidate) : null;
  useEffect(() => {
    if (voiceIndex === null) return;
    requestAnimationFrame(() => centre(text.current?.querySelector(`[data-voice-panel]`)?.previousElementSibling));
  }, [voiceIndex]); // eslint-disable-line react-hooks/exhaustive-deps
  const closeVoice = useCallback(
    (result: RegisteredSpeakerResult | null) => {
      const shown = voiceCandidate;
      setVoice(null);
      requestAnimationFrame(() => {
        if (scroller.current) scroller.current.scrollTop = savedScroll.current;
      });
      a.onClose?.(runId, result && shown ? { ...result, source: shown.source } : null, shown?.preview_path ?? null);
    },
    [voiceCandidate, runId], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const holdsVoice = (block: Block) =>
    voiceIndex !== null && block.kind !== "gap" && (block.parent.index === voiceIndex || block.children.some((child) => child.index === voiceIndex));
  return { voice, setVoice, voiceCandidate, closeVoice, holdsVoice };
}
