// The playback engine's request ordering against a fake audio context: joined and cancelled loads,
// the two-load limit, failures of current and overtaken requests, and what gets scheduled.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { buildClips, fileKey, type AudioFileEntry } from "../../src/player/clips";
import { PlaybackEngine, type PageOutput, type Snapshot } from "../../src/player/engine";

const SAMPLE_RATE = 1000;

interface Started {
  when: number;
  offset: number;
  duration: number;
  length: number;
}

function fakeBuffer(length: number, channels = 1) {
  const data = Array.from({ length: channels }, () => new Float32Array(length));
  return {
    length,
    numberOfChannels: channels,
    sampleRate: SAMPLE_RATE,
    duration: length / SAMPLE_RATE,
    getChannelData: (c: number) => data[c],
    copyToChannel: (source: Float32Array, c: number) => data[c].set(source),
  };
}

class FakeContext {
  // Left unset, a context counts as not running and is closed at once when let go of.
  state?: string;
  currentTime = 0;
  started: Started[] = [];
  destination = {};
  audioWorklet = { addModule: async () => undefined };
  closed = 0;
  async resume() {}
  async close() {
    this.closed++;
  }
  // The fixture's "bytes" carry the capture length in seconds in their first byte.
  async decodeAudioData(bytes: ArrayBuffer) {
    return fakeBuffer(new Uint8Array(bytes)[0] * SAMPLE_RATE);
  }
  createBuffer(channels: number, length: number) {
    return fakeBuffer(length, channels);
  }
  createGain() {
    return { gain: { value: 1 }, connect() {}, disconnect() {} };
  }
  createBufferSource() {
    const source = {
      buffer: null as null | { length: number },
      onended: null,
      connect() {},
      disconnect() {},
      stop() {},
      start: (when: number, offset: number, duration: number) =>
        this.started.push({ when, offset, duration, length: source.buffer!.length }),
    };
    return source;
  }
}

class FakeWorkletNode {
  onprocessorerror: (() => void) | null = null;
  connect() {}
  disconnect() {}
}

const T0 = 1_000_000;
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((done) => setTimeout(done, 0));
};
const files: AudioFileEntry[] = [
  { source: "mic", capture_index: 0, start_unix_ms: T0, duration_ms: 60_000 },
  { source: "app", capture_index: 0, start_unix_ms: T0, duration_ms: 60_000 },
  { source: "other", capture_index: 0, start_unix_ms: T0, duration_ms: 60_000 },
];

function setup(clipFiles = files.slice(0, 1)) {
  const context = new FakeContext();
  const snapshots: Snapshot[] = [];
  const calls: string[] = [];
  const pending = new Map<string, { resolve: (v: number[]) => void; reject: (e: unknown) => void }>();
  const stretchRates: number[] = [];
  const engine = new PlaybackEngine({
    clips: buildClips(clipFiles),
    end: T0 + 60_000,
    position: T0,
    load: (file) => {
      calls.push(fileKey(file));
      return new Promise((resolve, reject) => pending.set(fileKey(file), { resolve, reject }));
    },
    notify: (snapshot) => snapshots.push(snapshot),
    createContext: () => context as unknown as AudioContext,
    normalize: (channels) => ({ result: Promise.resolve(channels), cancel() {} }),
    stretch: (channels, _rate, rate) => {
      stretchRates.push(rate);
      return {
        result: Promise.resolve(channels.map((c) => new Float32Array(Math.round(c.length / rate)))),
        cancel() {},
      };
    },
  });
  // Waits for the load of `key` to be asked for, answers it, and lets the engine move on.
  const deliver = async (key: string, seconds = 60) => {
    await vi.waitFor(() => expect(pending.has(key)).toBe(true));
    const load = pending.get(key)!;
    pending.delete(key);
    load.resolve([seconds]);
    await flush();
  };
  return { engine, context, snapshots, calls, pending, deliver, stretchRates, last: () => snapshots.at(-1) };
}

beforeEach(() => {
  vi.stubGlobal("AudioWorkletNode", FakeWorkletNode);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("playback engine", () => {
  test("plays 15 s at a time from the position, through the look-ahead lead", async () => {
    const { engine, context, deliver, last } = setup();
    engine.play(T0 + 2_000);
    expect(last()).toEqual({ position: T0 + 2_000, status: "loading", error: "" });
    await deliver("mic/0");
    expect(last()).toEqual({ position: T0 + 2_000, status: "playing", error: "" });
    expect(context.started).toEqual([{ when: 0.035, offset: 2, duration: 15, length: 60_000 }]);
    context.currentTime = 1.04;
    expect(engine.position()).toBe(T0 + 3_000);
    engine.dispose();
  });

  test("at 1.5x the piece is stretched and lasts two thirds on the audio clock", async () => {
    const { engine, context, deliver, stretchRates } = setup();
    engine.play(T0, undefined, 1.5);
    await deliver("mic/0");
    expect(stretchRates).toEqual([1.5]);
    expect(context.started).toEqual([{ when: 0.035, offset: 0, duration: 10, length: 10_000 }]);
    context.currentTime = 1.04;
    expect(engine.position()).toBe(T0 + 1_500);
    engine.dispose();
  });

  test("seeking cancels a running load; playing again before it ends joins it", async () => {
    const { engine, calls, deliver, last, context } = setup();
    engine.play(T0);
    await flush();
    expect(calls).toEqual(["mic/0"]);
    engine.seek(T0 + 5_000);
    expect(last()).toEqual({ position: T0 + 5_000, status: "paused", error: "" });
    engine.play(T0 + 5_000);
    await flush();
    expect(calls).toEqual(["mic/0"]);
    await deliver("mic/0");
    expect(last()!.status).toBe("playing");
    expect(context.started.map((s) => s.offset)).toEqual([5]);
    engine.dispose();
  });

  test("a load overtaken by a seek is dropped, reports nothing and is fetched again next time", async () => {
    const { engine, calls, deliver, snapshots } = setup();
    engine.play(T0);
    await flush();
    engine.seek(T0 + 1_000);
    const seen = snapshots.length;
    await deliver("mic/0");
    expect(snapshots.length).toBe(seen);
    engine.play(T0 + 1_000);
    await flush();
    expect(calls).toEqual(["mic/0", "mic/0"]);
    engine.dispose();
  });

  test("at most two loads run at once", async () => {
    const { engine, calls, deliver, last } = setup(files);
    engine.play(T0);
    await flush();
    expect(calls).toEqual(["mic/0", "app/0"]);
    await deliver("mic/0");
    expect(calls).toEqual(["mic/0", "app/0", "other/0"]);
    await deliver("app/0");
    await deliver("other/0");
    expect(last()!.status).toBe("playing");
    engine.dispose();
  });

  test("a failure of the current request becomes the error; an overtaken one is silent", async () => {
    const first = setup();
    first.engine.play(T0 + 1_000);
    await flush();
    first.pending.get("mic/0")!.reject("Audio source is not present in this run");
    await vi.waitFor(() => expect(first.last()!.status).toBe("error"));
    expect(first.last()).toEqual({ position: T0 + 1_000, status: "error", error: "Audio source is not present in this run" });

    const second = setup();
    second.engine.play(T0);
    await flush();
    second.engine.pause();
    second.pending.get("mic/0")!.reject("boom");
    await flush();
    expect(second.last()!.status).toBe("paused");
  });

  test("playing at or after the end reports paused at the end; a disposed engine reports nothing", () => {
    const { engine, snapshots, last } = setup();
    engine.play(T0 + 90_000);
    expect(last()).toEqual({ position: T0 + 60_000, status: "paused", error: "" });
    engine.dispose();
    const seen = snapshots.length;
    engine.play(T0);
    engine.seek(T0);
    expect(snapshots.length).toBe(seen);
  });
});

describe("a lost audio output", () => {
  // Plays on a clock that runs for 2 s and then stands still, as when the sound server goes away.
  async function playUntilLost(extra: { error?: string; onOutputLost?: (snapshot: Snapshot) => void } = {}) {
    const contexts: FakeContext[] = [];
    const snapshots: Snapshot[] = [];
    const output: PageOutput = { lost: false };
    const engine = new PlaybackEngine({
      output,
      clips: buildClips(files.slice(0, 1)),
      end: T0 + 60_000,
      position: T0,
      load: async () => [60],
      notify: (snapshot) => snapshots.push(snapshot),
      createContext: () => {
        contexts.push(new FakeContext());
        return contexts.at(-1) as unknown as AudioContext;
      },
      normalize: (channels) => ({ result: Promise.resolve(channels), cancel() {} }),
      ...extra,
    });
    engine.play(T0);
    await vi.waitFor(() => expect(snapshots.at(-1)?.status).toBe("playing"));
    for (let i = 1; i <= 20; i++) {
      contexts[0].currentTime = i / 10;
      vi.advanceTimersByTime(100);
    }
    expect(snapshots.at(-1)).toMatchObject({ status: "playing", error: "" });
    vi.advanceTimersByTime(2_000);
    return { engine, contexts, snapshots, output };
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "performance"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test("an audio clock that stops while playing is a playback error; the lost output is let go, and no new one starts in the page", async () => {
    const lost: Snapshot[] = [];
    const { engine, contexts, snapshots, output } = await playUntilLost({ onOutputLost: (snapshot) => lost.push(snapshot) });
    expect(snapshots.at(-1)).toMatchObject({ status: "error", error: "Playback audio output stopped" });
    expect(snapshots.at(-1)!.position).toBeLessThanOrEqual(T0 + 2_100);
    // Told once, with the error at the place where it stopped.
    expect(lost).toEqual([snapshots.at(-1)]);
    // The lost context is let go, never closed: closing it would wait for good on its stuck output.
    expect(contexts[0].closed).toBe(0);
    expect(output.lost).toBe(true);

    // Playing again in this page is the same loss, told again, and starts nothing.
    engine.play(snapshots.at(-1)!.position);
    await vi.waitFor(() => expect(lost).toHaveLength(2));
    expect(snapshots.at(-1)).toMatchObject({ status: "error", error: "Playback audio output stopped" });
    expect(contexts).toHaveLength(1);
    engine.dispose();
    expect(contexts[0].closed).toBe(0);
  });

  test("an engine made with an error shows it until the next play, which plays", async () => {
    const snapshots: Snapshot[] = [];
    const engine = new PlaybackEngine({
      clips: buildClips(files.slice(0, 1)),
      end: T0 + 60_000,
      position: T0 + 5_000,
      error: "Playback audio output stopped",
      output: { lost: false },
      load: async () => [60],
      notify: (snapshot) => snapshots.push(snapshot),
      createContext: () => new FakeContext() as unknown as AudioContext,
      normalize: (channels) => ({ result: Promise.resolve(channels), cancel() {} }),
    });
    expect(engine.current()).toEqual({ position: T0 + 5_000, status: "error", error: "Playback audio output stopped" });
    engine.play(engine.position());
    await vi.waitFor(() => expect(snapshots.at(-1)).toMatchObject({ status: "playing", position: T0 + 5_000, error: "" }));
    engine.dispose();
  });

  test("a context let go of is closed once its clock moves; a stuck one is left open, and the page's next play is a lost output", async () => {
    const output: PageOutput = { lost: false };
    const contexts: FakeContext[] = [];
    const make = (lost: Snapshot[] = []) => {
      const snapshots: Snapshot[] = [];
      const engine = new PlaybackEngine({
        clips: buildClips(files.slice(0, 1)),
        end: T0 + 60_000,
        position: T0,
        output,
        load: async () => [60],
        notify: (snapshot) => snapshots.push(snapshot),
        onOutputLost: (snapshot) => lost.push(snapshot),
        createContext: () => {
          contexts.push(Object.assign(new FakeContext(), { state: "running" }));
          return contexts.at(-1) as unknown as AudioContext;
        },
        normalize: (channels) => ({ result: Promise.resolve(channels), cancel() {} }),
      });
      return { engine, snapshots };
    };
    const playAndPause = async (engine: PlaybackEngine, snapshots: Snapshot[]) => {
      engine.play(T0);
      await vi.waitFor(() => expect(snapshots.at(-1)?.status).toBe("playing"));
      engine.pause();
    };

    // A live output: its clock runs on after the pause, and it is closed.
    const live = make();
    await playAndPause(live.engine, live.snapshots);
    live.engine.dispose();
    contexts[0].currentTime += 0.1;
    vi.advanceTimersByTime(500);
    expect(contexts[0].closed).toBe(1);
    expect(output.lost).toBe(false);

    // The sound server went away while paused: the clock stands still, and closing would hang.
    const stuck = make();
    await playAndPause(stuck.engine, stuck.snapshots);
    stuck.engine.dispose();
    vi.advanceTimersByTime(500);
    expect(contexts[1].closed).toBe(0);
    expect(output.lost).toBe(true);

    // The next play in the page starts no context: it is the lost output, told to the owner.
    const lost: Snapshot[] = [];
    const next = make(lost);
    next.engine.play(T0 + 1_000);
    await vi.waitFor(() => expect(next.snapshots.at(-1)?.status).toBe("error"));
    expect(next.snapshots.at(-1)).toEqual({ position: T0 + 1_000, status: "error", error: "Playback audio output stopped" });
    expect(lost).toEqual([next.snapshots.at(-1)]);
    expect(contexts).toHaveLength(2);
  });
});
