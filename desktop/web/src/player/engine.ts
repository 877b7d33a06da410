// Plays a conversation's clips on its wall-clock timeline through one audio context: buffers are
// fetched, decoded and levelled (at most 2 loads at a time, cached up to 64 MiB), pieces are
// stretched for speeds other than 1, and audio is scheduled 15 s at a time through the limiter.
// Every stop moves the generation on; results of older generations are dropped.
import { fileKey, type AudioFileEntry, type Clip } from "./clips";
import { normalizeInWorker, stretchInWorker, type Job } from "./dsp";
import { errorText } from "../shared/errors";
import { OUTPUT_LOST, PROCESSING_FAILED, SUPERSEDED } from "./errors";
import limiterUrl from "./playbackLimiter.worklet.ts?worker&url";

export type PlayerStatus = "paused" | "loading" | "playing" | "error";

export interface Snapshot {
  position: number;
  status: PlayerStatus;
  error: string;
}

import type { AudioBytes } from "../native/wire/player";
export type { AudioBytes } from "../native/wire/player";

export interface EngineOptions {
  clips: ReadonlyArray<Clip>;
  end: number;
  position: number;
  load: (file: AudioFileEntry) => Promise<AudioBytes>;
  notify: (snapshot: Snapshot) => void;
  createContext?: () => AudioContext;
  // A playback error to show from the start (the page came back after its output was lost).
  error?: string;
  // The audio output was lost (`snapshot` shows the error); the engine has given it up without
  // closing it.
  onOutputLost?: (snapshot: Snapshot) => void;
  // Shared by the engines of one page (by default, all of them).
  output?: PageOutput;
  normalize?: (channels: Float32Array[], sampleRate: number) => Job<Float32Array[]>;
  stretch?: (channels: Float32Array[], sampleRate: number, rate: number) => Job<Float32Array[]>;
}

const CHUNK_MS = 15000;
const REFILL_BELOW_MS = 10000;
const TICK_MS = 100;
const START_LEAD_S = 0.04;
const LOOKAHEAD_S = 0.005;
const CACHE_BYTES = 64 * 1024 * 1024;
const MAX_LOADS = 2;
// The audio clock standing still this long while playing means the output is gone (the sound
// server ended); the context then stays "running" but never plays again.
const STALL_MS = 1500;
// How long a context that is no longer needed is watched for a moving clock before it is closed.
const CLOSE_CHECK_MS = 500;

// Whether the page's audio output was lost (a context stuck on a sound server that went away):
// then no new context can start in the page.
export interface PageOutput {
  lost: boolean;
}

const pageOutput: PageOutput = { lost: false };

// Closes a context that is no longer needed once its clock is seen moving. A running context whose
// clock stands still has its render thread stuck on a sound server that went away; closing it
// would wait on that thread for good, freezing the page, so it is let go and the page's output
// counts as lost.
function closeWhenAlive(context: AudioContext, output: PageOutput): void {
  if (context.state !== "running") {
    void context.close().catch(() => undefined);
    return;
  }
  const seen = context.currentTime;
  setTimeout(() => {
    if (context.currentTime !== seen) void context.close().catch(() => undefined);
    else output.lost = true;
  }, CLOSE_CHECK_MS);
}

interface Piece {
  buffer: AudioBuffer;
  start: number; // timeline ms
  end: number;
  offset: number; // seconds into the buffer
  duration: number; // seconds on the audio clock
}

interface Load {
  generation: number;
  promise: Promise<AudioBuffer>;
}

interface Queued {
  load: Load;
  run: () => void;
  reject: (error: Error) => void;
}

const limiterModules = new WeakMap<BaseAudioContext, Promise<void>>();

export function toArrayBuffer(bytes: AudioBytes): ArrayBuffer {
  if (bytes instanceof ArrayBuffer) return bytes.slice(0);
  if (bytes instanceof Uint8Array) return bytes.slice().buffer;
  if (Array.isArray(bytes)) return Uint8Array.from(bytes as number[]).buffer;
  throw new Error("Audio data has an unexpected form");
}

export class PlaybackEngine {
  private readonly clips: ReadonlyArray<Clip>;
  private readonly end: number;
  private readonly options: EngineOptions;
  private context: AudioContext | null = null;
  private limiter: AudioWorkletNode | null = null;
  private generation = 0;
  private scheduled = new Set<{ source: AudioBufferSourceNode; gain: GainNode }>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private cache = new Map<string, AudioBuffer>();
  private loads = new Map<string, Load>();
  private queue: Queued[] = [];
  private running = 0;
  private anchor = 0;
  private origin = 0;
  private rate = 1;
  private filter = "all";
  private scheduledEnd = 0;
  private filling = false;
  private disposed = false;
  private normalizations = new Set<Job<Float32Array[]>>();
  private stretches = new Set<Job<Float32Array[]>>();
  private snapshot: Snapshot;
  private clockSeen = { time: -1, at: 0 };

  constructor(options: EngineOptions) {
    this.options = options;
    this.clips = options.clips;
    this.end = options.end;
    this.snapshot = options.error
      ? { position: options.position, status: "error", error: options.error }
      : { position: options.position, status: "paused", error: "" };
  }

  current(): Snapshot {
    return this.snapshot;
  }

  position(): number {
    if (this.snapshot.status === "playing" && this.context) {
      const elapsed = Math.max(0, this.context.currentTime - this.anchor);
      return Math.min(this.end, this.origin + elapsed * 1000 * this.rate);
    }
    return this.snapshot.position;
  }

  play(t: number, source?: string, rate?: number): void {
    if (this.disposed) return;
    this.stop();
    if (source !== undefined) this.filter = source;
    if (rate !== undefined) this.rate = rate;
    this.origin = Math.min(t, this.end);
    if (this.origin >= this.end) {
      this.report({ position: this.end, status: "paused", error: "" });
      return;
    }
    const generation = this.generation;
    this.report({ position: this.origin, status: "loading", error: "" });
    void this.start(generation).catch((error) => this.failIfCurrent(generation, error));
  }

  pause(): void {
    if (this.disposed) return;
    const position = this.position();
    this.stop();
    this.report({ position, status: "paused", error: "" });
  }

  seek(t: number): void {
    if (this.disposed) return;
    this.stop();
    this.report({ position: t, status: "paused", error: "" });
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const job of this.normalizations) job.cancel();
    this.normalizations.clear();
    this.stop();
    this.cache.clear();
    this.limiter?.disconnect();
    this.limiter = null;
    if (this.context) closeWhenAlive(this.context, this.output);
    this.context = null;
  }

  private get output(): PageOutput {
    return this.options.output ?? pageOutput;
  }

  private async start(generation: number): Promise<void> {
    // No new output starts in a page whose output was lost: that is reported as the loss it is.
    if (this.output.lost) throw new Error(OUTPUT_LOST);
    const context = this.ensureContext();
    await this.ensureLimiter(context);
    this.check(generation);
    await context.resume();
    this.check(generation);
    const spanEnd = Math.min(this.end, this.origin + CHUNK_MS);
    const pieces = await this.prepare(this.origin, spanEnd, generation);
    this.check(generation);
    this.anchor = context.currentTime + START_LEAD_S;
    this.schedule(pieces, this.origin);
    this.scheduledEnd = spanEnd;
    this.report({ position: this.origin, status: "playing", error: "" });
    this.clockSeen = { time: context.currentTime, at: performance.now() };
    this.timer = setInterval(() => this.tick(), TICK_MS);
  }

  private tick(): void {
    if (this.context && this.outputStalled(this.context)) {
      this.failIfCurrent(this.generation, new Error(OUTPUT_LOST));
      return;
    }
    const p = this.position();
    if (p >= this.scheduledEnd && this.scheduledEnd < this.end) {
      this.play(this.scheduledEnd);
      return;
    }
    if (p >= this.end) {
      this.pause();
      return;
    }
    this.report({ position: p, status: "playing", error: "" });
    if (this.filling || this.scheduledEnd >= this.end || this.scheduledEnd - p >= REFILL_BELOW_MS) return;
    this.filling = true;
    const generation = this.generation;
    const from = this.scheduledEnd;
    const to = Math.min(this.end, from + CHUNK_MS);
    this.prepare(from, to, generation).then(
      (pieces) => {
        if (this.disposed || generation !== this.generation) return;
        this.filling = false;
        if (this.position() > from) {
          this.play(from);
          return;
        }
        this.schedule(pieces, from);
        this.scheduledEnd = to;
      },
      (error) => {
        if (generation === this.generation) this.filling = false;
        this.failIfCurrent(generation, error);
      },
    );
  }

  private outputStalled(context: AudioContext): boolean {
    const now = performance.now();
    if (context.currentTime !== this.clockSeen.time) {
      this.clockSeen = { time: context.currentTime, at: now };
      return false;
    }
    return now - this.clockSeen.at >= STALL_MS;
  }

  // Leaves the audio output for the next play to build anew: after a failure the old one may be
  // the reason. A lost output is only let go, never closed: its render thread is stuck writing to
  // the sound server that went away, and closing it would wait on that thread for good, freezing
  // the page; and no new one starts in this page.
  private dropOutput(lost: boolean): void {
    if (lost) {
      this.output.lost = true;
    } else {
      this.limiter?.disconnect();
      if (this.context) closeWhenAlive(this.context, this.output);
    }
    this.limiter = null;
    this.context = null;
  }

  // Stops all sound and everything pending, and moves the generation on.
  private stop(): void {
    this.generation++;
    for (const { source, gain } of this.scheduled) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // never started
      }
      source.disconnect();
      gain.disconnect();
    }
    this.scheduled.clear();
    for (const job of this.stretches) job.cancel();
    this.stretches.clear();
    const dropped = this.queue;
    this.queue = [];
    for (const queued of dropped) queued.reject(new Error(SUPERSEDED));
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.filling = false;
  }

  private failIfCurrent(generation: number, error: unknown): void {
    if (this.disposed || generation !== this.generation) return;
    const text = errorText(error);
    if (text === SUPERSEDED) return;
    const position = this.position();
    const lost = text === OUTPUT_LOST;
    this.stop();
    this.dropOutput(lost);
    this.report({ position, status: "error", error: text });
    if (lost) this.options.onOutputLost?.(this.snapshot);
  }

  private report(snapshot: Snapshot): void {
    if (this.disposed) return;
    this.snapshot = snapshot;
    this.options.notify(snapshot);
  }

  private check(generation: number): void {
    if (this.disposed || generation !== this.generation) throw new Error(SUPERSEDED);
  }

  private ensureContext(): AudioContext {
    if (!this.context) this.context = this.options.createContext ? this.options.createContext() : new AudioContext();
    return this.context;
  }

  private async ensureLimiter(context: AudioContext): Promise<void> {
    if (this.limiter) return;
    let module = limiterModules.get(context);
    if (!module) {
      module = context.audioWorklet.addModule(limiterUrl);
      limiterModules.set(context, module);
    }
    await module;
    if (this.limiter || this.disposed) return;
    const node = new AudioWorkletNode(context, "playback-limiter", {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      channelCount: 2,
      channelCountMode: "explicit",
      outputChannelCount: [2],
      processorOptions: { lookaheadSeconds: LOOKAHEAD_S },
    });
    node.onprocessorerror = () => {
      if (this.limiter !== node) return;
      this.limiter = null;
      node.disconnect();
      this.failIfCurrent(this.generation, new Error(PROCESSING_FAILED));
    };
    node.connect(context.destination);
    this.limiter = node;
  }

  // The decoded, levelled buffer of a file: cached, joined when already loading, else queued.
  private buffer(file: AudioFileEntry): Promise<AudioBuffer> {
    const key = fileKey(file);
    const cached = this.cache.get(key);
    if (cached) return Promise.resolve(cached);
    const running = this.loads.get(key);
    if (running) {
      running.generation = this.generation;
      return running.promise;
    }
    const load = { generation: this.generation } as Load;
    load.promise = new Promise<AudioBuffer>((resolve, reject) => {
      this.queue.push({
        load,
        run: () => {
          this.fetchAndDecode(file, load).then(resolve, reject);
        },
        reject: (error) => {
          if (this.loads.get(key) === load) this.loads.delete(key);
          reject(error);
        },
      });
    });
    this.loads.set(key, load);
    this.pump();
    return load.promise;
  }

  private pump(): void {
    while (this.running < MAX_LOADS && this.queue.length > 0) {
      const next = this.queue.shift()!;
      this.running++;
      next.run();
    }
  }

  private async fetchAndDecode(file: AudioFileEntry, load: Load): Promise<AudioBuffer> {
    const key = fileKey(file);
    const check = () => {
      if (this.disposed || load.generation !== this.generation) throw new Error(SUPERSEDED);
    };
    try {
      check();
      const bytes = await this.options.load(file);
      check();
      const context = this.ensureContext();
      const buffer = await context.decodeAudioData(toArrayBuffer(bytes));
      check();
      const channels: Float32Array[] = [];
      for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c).slice());
      const job = (this.options.normalize ?? normalizeInWorker)(channels, buffer.sampleRate);
      this.normalizations.add(job);
      let levelled: Float32Array[];
      try {
        levelled = await job.result;
      } finally {
        this.normalizations.delete(job);
      }
      check();
      levelled.forEach((channel, c) => buffer.copyToChannel(channel as Float32Array<ArrayBuffer>, c));
      this.remember(key, buffer);
      return buffer;
    } finally {
      if (this.loads.get(key) === load) this.loads.delete(key);
      this.running--;
      this.pump();
    }
  }

  private remember(key: string, buffer: AudioBuffer): void {
    this.cache.set(key, buffer);
    const size = (b: AudioBuffer) => b.length * b.numberOfChannels * 4;
    let total = 0;
    for (const b of this.cache.values()) total += size(b);
    for (const [oldKey, old] of this.cache) {
      if (total <= CACHE_BYTES) break;
      if (oldKey === key) continue;
      this.cache.delete(oldKey);
      total -= size(old);
    }
  }

  private async prepare(a: number, b: number, generation: number): Promise<Piece[]> {
    const chosen = this.clips.filter(
      (clip) => (this.filter === "all" || clip.file.source === this.filter) && clip.start < b && clip.end > a,
    );
    const buffers = await Promise.all(chosen.map((clip) => this.buffer(clip.file)));
    this.check(generation);
    const rate = this.rate;
    return Promise.all(
      chosen.map(async (clip, i): Promise<Piece | null> => {
        const buffer = buffers[i];
        const start = Math.max(a, clip.start);
        const end = Math.min(b, clip.end);
        if (end <= start) return null;
        const offset = (start - clip.start + clip.offset) / 1000;
        if (rate === 1) return { buffer, start, end, offset, duration: (end - start) / 1000 };
        const from = Math.min(buffer.length, Math.round(offset * buffer.sampleRate));
        const to = Math.min(buffer.length, from + Math.round(((end - start) / 1000) * buffer.sampleRate));
        const channels: Float32Array[] = [];
        for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c).slice(from, to));
        const job = (this.options.stretch ?? stretchInWorker)(channels, buffer.sampleRate, rate);
        this.stretches.add(job);
        let stretched: Float32Array[];
        try {
          stretched = await job.result;
        } finally {
          this.stretches.delete(job);
        }
        this.check(generation);
        const out = this.ensureContext().createBuffer(stretched.length, stretched[0].length, buffer.sampleRate);
        stretched.forEach((channel, c) => out.copyToChannel(channel as Float32Array<ArrayBuffer>, c));
        return { buffer: out, start, end, offset: 0, duration: (end - start) / 1000 / rate };
      }),
    ).then((pieces) => pieces.filter((piece): piece is Piece => piece !== null));
  }

  private schedule(pieces: Piece[], s: number): void {
    const context = this.context;
    const limiter = this.limiter;
    if (!context || !limiter) return;
    for (const piece of pieces) {
      const from = Math.max(s, piece.start);
      const source = context.createBufferSource();
      source.buffer = piece.buffer;
      const gain = context.createGain();
      gain.gain.value = 1;
      source.connect(gain);
      gain.connect(limiter);
      const when = this.anchor + (from - this.origin) / 1000 / this.rate - LOOKAHEAD_S;
      const entry = { source, gain };
      this.scheduled.add(entry);
      source.onended = () => {
        source.disconnect();
        gain.disconnect();
        this.scheduled.delete(entry);
      };
      source.start(Math.max(0, when), piece.offset, piece.duration);
    }
  }
}
