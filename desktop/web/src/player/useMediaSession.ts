// Links one player to the system's media controls. At most one player session owns them; taking
// them pauses the previous owner. Updates go out one at a time through a chain shared by all players.
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { listen, nativeBridgePresent } from "../native/bridge";
import { invoke } from "../native/contract";
import type { MediaRecord } from "../native/wire/player";

export interface MediaPlayback {
  active: boolean;
  claim: number;
  engaged: boolean;
  playing: boolean;
  title: string;
  duration: number; // seconds
  position: number; // seconds
  rate: number;
}

export interface MediaControls {
  enabled(): boolean;
  play(): void;
  pause(): void;
}

interface Owner {
  session: string;
  pause: () => void;
  lastSent: string | null;
}

let owner: Owner | null = null;
let chain: Promise<unknown> = Promise.resolve();
let sessions = 0;

function send(session: string, playback: MediaRecord | null): void {
  chain = chain
    .then(() => invoke("update_media_controls", { session, playback }))
    .catch((error) => console.warn("macOS media controls:", error));
}

function newSession(): string {
  sessions += 1;
  const random = typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : String(Math.random());
  return `player-${sessions}-${random}`;
}

export function useMediaSession(key: string, playback: MediaPlayback, controls: MediaControls): void {
  const desktop = nativeBridgePresent();
  // A new session id whenever the key changes.
  const session = useMemo(() => newSession(), [key]);
  const latest = useRef({ playback, controls });
  latest.current = { playback, controls };
  const mine = useRef<Owner | null>(null);
  const lastClaim = useRef(playback.claim);
  const wasEngaged = useRef(false);

  // Taking the controls: on becoming engaged, or when the claim changes.
  useLayoutEffect(() => {
    if (!desktop) return;
    const engagedNow = playback.engaged && !wasEngaged.current;
    const claimed = playback.claim !== lastClaim.current;
    wasEngaged.current = playback.engaged;
    lastClaim.current = playback.claim;
    if (!playback.active) {
      if (owner && owner.session === session) {
        owner = null;
        send(session, null);
      }
      return;
    }
    if ((engagedNow || claimed) && owner?.session !== session) {
      const previous = owner;
      const next: Owner = { session, pause: () => latest.current.controls.pause(), lastSent: null };
      mine.current = next;
      owner = next;
      previous?.pause();
    }
    if (owner?.session !== session) return;
    const record: MediaRecord = {
      title: playback.title,
      duration: playback.duration,
      position: playback.position,
      rate: playback.rate,
      playing: playback.playing,
    };
    const text = JSON.stringify(record);
    if (text !== owner.lastSent) {
      owner.lastSent = text;
      send(session, record);
    }
  });

  // The session ends with the key or the player.
  useEffect(() => {
    if (!desktop) return;
    return () => {
      if (owner && owner.session === session) {
        owner = null;
        send(session, null);
      }
    };
  }, [desktop, session]);

  useEffect(() => {
    if (!desktop) return;
    let stopped = false;
    let unlisten: (() => void) | null = null;
    listen<{ session: string; action: string }>("media-command", ({ payload }) => {
      if (!payload || payload.session !== session || owner?.session !== session) return;
      const { playback: now, controls: actions } = latest.current;
      if (!now.active || !actions.enabled()) return;
      if (payload.action === "pause" || (payload.action === "toggle" && now.engaged)) actions.pause();
      else if (payload.action === "play" || payload.action === "toggle") actions.play();
    }).then(
      (off) => {
        if (stopped) off();
        else unlisten = off;
      },
      (error) => console.warn("macOS media commands:", error),
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [desktop, session]);
}
