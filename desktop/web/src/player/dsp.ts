// Runs the levelling and stretching in short-lived workers (one per job), with transferred buffers.
import { SUPERSEDED } from "./errors";

export interface Job<T> {
  result: Promise<T>;
  cancel(): void;
}

function runWorker(worker: Worker, message: Record<string, unknown>, channels: Float32Array[]): Job<Float32Array[]> {
  let settle: ((error: Error | null, value?: Float32Array[]) => void) | null = null;
  const result = new Promise<Float32Array[]>((resolve, reject) => {
    settle = (error, value) => {
      settle = null;
      worker.terminate();
      if (error) reject(error);
      else resolve(value!);
    };
  });
  worker.onmessage = (event: MessageEvent<{ channels?: Float32Array[]; error?: string }>) => {
    if (event.data.error !== undefined || !event.data.channels) settle?.(new Error(event.data.error ?? "Audio processing failed"));
    else settle?.(null, event.data.channels);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    settle?.(new Error(event.message || "Audio processing failed"));
  };
  worker.postMessage({ ...message, channels }, channels.map((channel) => channel.buffer));
  return { result, cancel: () => settle?.(new Error(SUPERSEDED)) };
}

export function normalizeInWorker(channels: Float32Array[], sampleRate: number): Job<Float32Array[]> {
  const worker = new Worker(new URL("./playbackNormalization.worker.ts", import.meta.url), { type: "module" });
  return runWorker(worker, { sampleRate }, channels);
}

export function stretchInWorker(channels: Float32Array[], sampleRate: number, rate: number): Job<Float32Array[]> {
  const worker = new Worker(new URL("./timeStretch.worker.ts", import.meta.url), { type: "module" });
  return runWorker(worker, { sampleRate, rate }, channels);
}
