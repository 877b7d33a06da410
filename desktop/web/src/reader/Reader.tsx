// STUB (minimal stand-in until the transcript view lands; replaced at merge).
// Props the workspace passes:
//   runId      the selected run (the previous one while the selection switches), or null
//   entry      its list entry, or null
//   inert      true while the selection switches or the search panel covers the reader
//   request    a command for the reader ({kind, sequence}); a new sequence means a new request
//   searchTarget  a search hit to open ({runId, segment, index, offset, query, sequence}), or null
//   onStatus   the reader reports what the command table needs (see ReaderStatus)
import { useEffect } from "react";
import type { TranscriptEntry } from "../workspace/model";

export interface ReaderRequest {
  kind: "topics" | "find" | "nextMatch" | "previousMatch" | "audioPanel" | "playback" | "copy" | "improveTranscription";
  action?: "toggle" | "back" | "forward" | "follow";
  sequence: number;
}

export interface SearchTarget {
  runId: string;
  segment: unknown;
  index: number;
  offset: number;
  query: string;
  sequence: number;
}

export interface ReaderStatus {
  runId: string | null;
  loaded: boolean;
  hasFinal: boolean;
  hasSegments: boolean;
  hasTopics: boolean;
  hasAudio: boolean;
  findMatches: number;
  playing: boolean;
}

export interface ReaderProps {
  runId: string | null;
  entry: TranscriptEntry | null;
  inert: boolean;
  request: ReaderRequest | null;
  searchTarget: SearchTarget | null;
  onStatus?(status: ReaderStatus): void;
}

export function Reader({ runId, entry, onStatus }: ReaderProps) {
  // The stand-in has no detail to load: it reports the run as loaded, without final output or audio.
  useEffect(() => {
    onStatus?.({ runId, loaded: runId !== null, hasFinal: false, hasSegments: false, hasTopics: false, hasAudio: false, findMatches: 0, playing: false });
  }, [runId, onStatus]);
  return (
    <div className="reader-stub">
      <h2 tabIndex={-1} className="reader-focus-target">
        {entry?.title ?? ""}
      </h2>
    </div>
  );
}
