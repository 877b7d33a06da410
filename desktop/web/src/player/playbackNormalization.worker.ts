// Background levelling of one decoded capture; the channel buffers travel both ways by transfer.
import { normalizeChannels } from "./normalize";

self.onmessage = (event: MessageEvent<{ channels: Float32Array[]; sampleRate: number }>) => {
  try {
    const { channels, sampleRate } = event.data;
    normalizeChannels(channels, sampleRate);
    (self as unknown as Worker).postMessage({ channels }, channels.map((channel) => channel.buffer));
  } catch (error) {
    (self as unknown as Worker).postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
