// What the reader exchanges with the workspace: its properties, one-shot requests, the status it
// reports, and the reading positions it keeps per conversation.
import type { ReactNode } from "react";
import type { PlaybackAction, SavedPlayerState } from "../player/ConversationPlayer";
import type { PlayerFacade } from "../player/facade";
import type { Segment, TranscriptDetail } from "./model";
import type { DetailStore } from "./store";
import type { SpeakerCandidate } from "../native/wire/speakers";
import type { RegisteredSpeakerResult } from "../speakers/InlineVoicePanel";

// What the reader needs to open the inline registration panel at an utterance.
export interface VoiceRequest {
  runId: string;
  index: number;
  candidate: SpeakerCandidate;
  alternatives: Array<{ candidate: SpeakerCandidate; index: number }>;
  draftKey: string;
}

// What the inline voice panel registered, with the candidate's source.
export type VoicePanelResult = RegisteredSpeakerResult & { source: string };

export interface ReadingState {
  scrollTop: number;
  allTopics: boolean;
}

export interface SearchTarget {
  runId: string;
  segment: unknown; // the hit's segment: its source, start_ms, end_ms and text are compared
  index: number;
  offset: number;
  query: string;
  sequence: number;
}

// One-shot commands from the workspace; a new sequence number means a new request.
export interface ReaderRequest {
  kind: "topics" | "find" | "nextMatch" | "previousMatch" | "audioPanel" | "playback" | "copy" | "improveTranscription";
  action?: PlaybackAction;
  sequence: number;
}

// What the workspace's commands need to know about the shown conversation.
export interface ReaderStatus {
  runId: string | null;
  loaded: boolean;
  hasFinal: boolean;
  hasSegments: boolean;
  hasTopics: boolean;
  hasAudio: boolean;
  // Whether find in the transcript has matches.
  hasMatches: boolean;
  playing: boolean;
}

export interface ReaderProps {
  runId: string | null;
  // The run's list entry: a changed entry reloads the run; null while the run is not in the list.
  entry?: unknown;
  inert?: boolean;
  request?: ReaderRequest | null;
  onStatus?(status: ReaderStatus): void;
  // The detail store of the workspace scope; the reader keeps its own when none is given.
  store?: DetailStore;
  // Whether the run may be loaded (it is in the list or worked on by a running job), and the part of
  // the version key that changes with the run's list entry.
  loadable?: boolean;
  entrySignature?: string;
  revision?: number;
  switching?: boolean;
  searchShown?: boolean;
  ready?: boolean;
  // One-shot requests from the workspace, carried as changing sequence numbers.
  findRequest?: number;
  topicRequest?: number;
  moveRequest?: { sequence: number; direction: 1 | -1 };
  playerPanelRequest?: number;
  playbackRequest?: { runId: string; action: PlaybackAction; sequence: number };
  searchTarget?: SearchTarget | null;
  readingStates?: Map<string, ReadingState>;
  playerStates?: Map<string, SavedPlayerState>;
  onPlayerStatus?(runId: string, status: string): void;
  onMatches?(present: boolean | null): void;
  onNewTranscription?(): void;
  // Shown in place of the welcome text when nothing is selected (the empty library's start screen).
  emptyState?: ReactNode;
  // Slots filled by the conversation actions: notices under the header (or drawn from the loaded
  // detail) and the actions menu button.
  notices?: ReactNode;
  renderNotices?(detail: TranscriptDetail): ReactNode;
  // While a transcription of the run is in progress and has no text yet: its state, shown in place of
  // the transcript (null otherwise).
  renderInProgress?(detail: TranscriptDetail): ReactNode;
  // The header of a transcription that has no text yet: its title and the input it transcribes.
  inProgressHeading?(detail: TranscriptDetail): { title: string; label: string } | null;
  actions?: ReactNode;
  // The speaker name control; plain text until the correction views provide theirs.
  renderSpeakerName?(segment: Segment, index: number, follow: () => void): ReactNode;
  playerFacade?: PlayerFacade;
  // Actions beside the title drawn from the loaded detail (register voice or term).
  documentActions?(detail: TranscriptDetail): ReactNode;
  // A voice to register inline under its utterance; a new sequence opens the panel again.
  voiceRequest?: (VoiceRequest & { sequence: number }) | null;
  onVoicePanelClose?(runId: string, result: VoicePanelResult | null, lastSample: string | null): void;
  // A link clicked in the summary; the link itself never navigates the window.
  onSummaryLink?(href: string): void;
}

// What the document reports live: whether find has matches (not their number, which changes with every
// key and would draw the workspace again each time) and whether it plays.
export interface LiveStatus {
  hasMatches: boolean;
  playing: boolean;
}
