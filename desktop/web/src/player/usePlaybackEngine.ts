// One playback engine per clip list and end, with its latest snapshot as React state.
import { useEffect, useRef, useState } from "react";
import type { AudioFileEntry, Clip } from "./clips";
import { PlaybackEngine, type AudioBytes, type Snapshot } from "./engine";

export interface EngineHandle {
  engine: PlaybackEngine;
  snapshot: Snapshot;
}

export function usePlaybackEngine(
  clips: ReadonlyArray<Clip>,
  end: number,
  initialPosition: number,
  load: (file: AudioFileEntry) => Promise<AudioBytes>,
  onSnapshot?: (snapshot: Snapshot) => void,
  onRetire?: (engine: PlaybackEngine) => void,
  lostOutput?: { initialError?: string; onOutputLost?: (snapshot: Snapshot) => void },
): EngineHandle {
  const callbacks = useRef({ load, onSnapshot, onRetire, initialPosition, lostOutput });
  callbacks.current = { load, onSnapshot, onRetire, initialPosition, lostOutput };
  const make = () =>
    new PlaybackEngine({
      clips,
      end,
      position: callbacks.current.initialPosition,
      error: callbacks.current.lostOutput?.initialError,
      onOutputLost: (snapshot) => callbacks.current.lostOutput?.onOutputLost?.(snapshot),
      load: (file) => callbacks.current.load(file),
      notify: (snapshot) => {
        setSnapshot(snapshot);
        callbacks.current.onSnapshot?.(snapshot);
      },
    });
  const [engine, setEngine] = useState<PlaybackEngine>(make);
  const [snapshot, setSnapshot] = useState<Snapshot>(() => engine.current());
  const made = useRef({ clips, end, engine });

  useEffect(() => {
    if (made.current.clips === clips && made.current.end === end) return;
    const next = make();
    made.current = { clips, end, engine: next };
    setEngine(next);
    setSnapshot(next.current());
  }, [clips, end]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    // StrictMode runs effects twice; a disposed engine is replaced by a fresh one here.
    if (made.current.engine !== engine) return;
    return () => {
      callbacks.current.onRetire?.(engine);
      engine.dispose();
      if (made.current.engine === engine) {
        const next = make();
        made.current = { clips: made.current.clips, end: made.current.end, engine: next };
        setEngine(next);
      }
    };
  }, [engine]); // eslint-disable-line react-hooks/exhaustive-deps

  return { engine, snapshot };
}
