// The reference price of a cloud transcription: billable quantities from the desktop, priced with the
// cloud service's reference rates. Pure rules of the price estimate.
import type { InputMode, Settings, SourceSetting } from "./model";
import type { EstimateQuantities, ReferenceRates, EstimateRequest } from "../native/wire/transcription";
export type { EstimateQuantities, ReferenceRates, EstimateInput, EstimateRequest } from "../native/wire/transcription";

type Shape = null | "single" | "diarize" | "filtered";

export function sourceShape(setting: SourceSetting | null | undefined): Shape {
  if (!setting) return null;
  if (setting.mode !== "diarize") return "single";
  return setting.output_filter.mode === "all" ? "diarize" : "filtered";
}

// Only what changes the quantities or the price counts: keywords, speakers and names do not.
export function estimateKey(request: EstimateRequest, processingMode: string | null | undefined, refresh: number): string {
  const { input, settings } = request;
  const shape =
    input.kind === "file"
      ? { kind: "file", path: input.path, microphone: sourceShape(settings.microphone) }
      : {
          input,
          microphone: sourceShape(settings.microphone),
          echo: !!settings.microphone_echo_cancellation,
          applications: [...settings.applications].sort((a, b) => a.bundle_id.localeCompare(b.bundle_id)).map((a) => [a.bundle_id, sourceShape(a.speaker)]),
        };
  return JSON.stringify([shape, processingMode ?? null, refresh]);
}

const isCount = (n: unknown): n is number => typeof n === "number" && Number.isInteger(n) && n >= 0;

// US dollars for the quantities in the chosen recognition mode, or null when they cannot be priced.
export function priceOf(quantities: Pick<EstimateQuantities, "asr_ms" | "diarization_ms">, rates: ReferenceRates, mode: string): number | null {
  if (!rates.enabled || rates.currency !== "usd" || !Array.isArray(rates.rates)) return null;
  let usd = 0;
  for (const [operation, ms] of [
    ["asr", quantities.asr_ms],
    ["diarization", quantities.diarization_ms],
  ] as const) {
    if (!isCount(ms)) return null;
    if (ms === 0) continue;
    const rate = rates.rates.find((r) => r.operation === operation && (operation !== "asr" || (r.cloud_asr_mode ?? "quality") === mode));
    if (!rate || !isCount(rate.nanos_per_minute)) return null;
    usd += (rate.nanos_per_minute * ms) / 60000 / 1e9;
  }
  return usd;
}

export function moneyText(usd: number): string {
  if (usd > 0 && usd < 0.0001) return "< US$0.0001";
  return `US$${usd.toFixed(usd < 0.01 ? 4 : 2)}`;
}

// Minutes with at most two decimals.
export function minutesText(ms: number): string {
  return String(Math.round((ms / 60000) * 100) / 100);
}

// What the price estimate asks about: the chosen range or file with the settings; null while neither is chosen.
export function estimateRequest(
  input: { mode: InputMode; rangeValid: boolean; startMs: number; endMs: number; file: string; recordedAt: string },
  settings: Settings,
): EstimateRequest | null {
  if (input.mode === "recording") {
    return input.rangeValid ? { input: { kind: "recording", start_ms: input.startMs, end_ms: input.endMs }, settings } : null;
  }
  return input.file ? { input: { kind: "file", path: input.file, recorded_at: input.recordedAt }, settings } : null;
}
