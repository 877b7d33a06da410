// Background time stretch of one piece of audio; the channel buffers travel both ways by transfer.
import { stretchChannels } from "./stretch";

self.onmessage = (event: MessageEvent<{ channels: Float32Array[]; sampleRate: number; rate: number }>) => {
  try {
    const { channels, sampleRate, rate } = event.data;
    const result = stretchChannels(channels, sampleRate, rate);
    (self as unknown as Worker).postMessage({ channels: result }, result.map((channel) => channel.buffer));
  } catch (error) {
    (self as unknown as Worker).postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
