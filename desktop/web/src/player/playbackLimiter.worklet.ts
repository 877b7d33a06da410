// The limiter on the audio rendering thread: processor "playback-limiter".
import { Limiter } from "./limiter";

declare const sampleRate: number;
declare class AudioWorkletProcessor {
  constructor(options?: unknown);
}
declare function registerProcessor(name: string, processor: unknown): void;

class PlaybackLimiter extends AudioWorkletProcessor {
  private readonly limiter: Limiter;

  constructor(options?: { processorOptions?: { lookaheadSeconds?: number } }) {
    super(options);
    const lookahead = options?.processorOptions?.lookaheadSeconds;
    this.limiter = new Limiter(sampleRate, typeof lookahead === "number" && lookahead >= 0 ? lookahead : 0.005);
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const input = inputs[0] ?? [];
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    this.limiter.process(input[0], input[1], output[0], output[1]);
    return true;
  }
}

registerProcessor("playback-limiter", PlaybackLimiter);
