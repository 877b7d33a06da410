// Range previews of several sources: each source's recorded audio fetched at its own time, mixed offline
// into one stereo 48 kHz clip and written as a 16-bit PCM WAV that an audio element can play.
import type { Facade } from "../native/facade";
import type { RecordingPreview } from "../native/facade/timeline";
import type { Range, WaveformClip } from "./boundary";

export const MIX_RATE = 48000;
export const MIX_CHANNELS = 2;

export class PreviewError extends Error {}

// A preview must hold the time it was asked for.
export function containsTime(preview: Pick<RecordingPreview, "start_ms" | "end_ms">, at: number): boolean {
  return preview.start_ms <= at && at < preview.end_ms;
}

// 16-bit PCM WAV of planar channels. When the peak exceeds 1 every sample is first divided by it, so a loud
// mix is scaled down instead of clipped; negative samples scale by 32768, others by 32767.
export function encodeWav(channels: Float32Array[], sampleRate: number): Uint8Array {
  const count = channels.length;
  const frames = count > 0 ? channels[0].length : 0;
  let peak = 0;
  for (const channel of channels) for (let i = 0; i < frames; i++) peak = Math.max(peak, Math.abs(channel[i]));
  const divisor = peak > 1 ? peak : 1;
  const dataBytes = frames * count * 2;
  const bytes = new Uint8Array(44 + dataBytes);
  const view = new DataView(bytes.buffer);
  const text = (at: number, value: string) => {
    for (let i = 0; i < value.length; i++) bytes[at + i] = value.charCodeAt(i);
  };
  text(0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, count, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * count * 2, true);
  view.setUint16(32, count * 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, dataBytes, true);
  let at = 44;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < count; c++) {
      const sample = Math.max(-1, Math.min(1, channels[c][i] / divisor));
      view.setInt16(at, Math.round(sample < 0 ? sample * 32768 : sample * 32767), true);
      at += 2;
    }
  }
  return bytes;
}

// Clips of the sources in [start, end), one per source and start.
export function distinctClips(clips: WaveformClip[], sources: readonly string[]): WaveformClip[] {
  const seen = new Map<string, WaveformClip>();
  for (const clip of clips) {
    if (!sources.includes(clip.source)) continue;
    seen.set(`${clip.source}:${clip.start_unix_ms}`, clip);
  }
  return [...seen.values()];
}

// Fetches, checks, decodes and mixes the previews of several sources for `span`; the WAV starts at
// `span.start` and runs to the earlier of `span.end` and the latest preview end.
export async function mixedPreview(facade: Facade, sources: readonly string[], span: Range): Promise<{ start_ms: number; end_ms: number; bytes: Uint8Array }> {
  const clips = distinctClips(await facade.recordingWaveforms(span.start, span.end, [...sources]), sources).filter(
    (clip) => clip.start_unix_ms < span.end && span.start < clip.end_unix_ms,
  );
  if (clips.length === 0) throw new PreviewError("No preview audio");
  const previews = await Promise.all(
    clips.map(async (clip) => {
      const at = Math.max(span.start, clip.start_unix_ms);
      const preview = await facade.recordingPreview(clip.source, at);
      if (!containsTime(preview, at)) throw new PreviewError("Preview does not contain requested time");
      return preview;
    }),
  );
  const end = Math.min(span.end, Math.max(...previews.map((p) => p.end_ms)));
  const frames = Math.ceil((end - span.start) * (MIX_RATE / 1000));
  if (frames <= 0) throw new PreviewError("No preview audio");
  const context = new OfflineAudioContext(MIX_CHANNELS, frames, MIX_RATE);
  const decoded = await Promise.all(previews.map((p) => context.decodeAudioData(new Uint8Array(p.bytes).buffer)));
  decoded.forEach((buffer, i) => {
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(context.destination);
    // Placed at its own offset: a preview that began before the mix skips its earlier part.
    const offset = (previews[i].start_ms - span.start) / 1000;
    if (offset >= 0) node.start(offset);
    else node.start(0, -offset);
  });
  const rendered = await context.startRendering();
  const channels = Array.from({ length: rendered.numberOfChannels }, (_, c) => rendered.getChannelData(c));
  return { start_ms: span.start, end_ms: end, bytes: encodeWav(channels, MIX_RATE) };
}
