// Recording source identity: the source key and how a source is named.
import type { SourceRecord } from "../native/wire/sources";
export type { SourceEntry, SourceRecord } from "../native/wire/sources";

export const applicationPrefix = "application:";

export function sourceKey(source: SourceRecord): string {
  if (source.source === "application" && typeof source.bundle_id === "string") return applicationPrefix + source.bundle_id;
  return source.source;
}

export type SourceKind = { kind: "microphone" } | { kind: "file" } | { kind: "application"; bundleId: string } | { kind: "app-audio" };

// What a source record or key stands for. A plain string that is none of the known keys is a bundle id.
export function sourceKind(source: SourceRecord | string): SourceKind {
  const key = typeof source === "string" ? source : sourceKey(source);
  if (key === "microphone") return { kind: "microphone" };
  if (key === "file") return { kind: "file" };
  if (key.startsWith(applicationPrefix)) return { kind: "application", bundleId: key.slice(applicationPrefix.length) };
  if (key === "application" || key === "application_audio") return { kind: "app-audio" };
  if (typeof source !== "string") return { kind: "app-audio" };
  return { kind: "application", bundleId: key };
}

// The name of an application source: first non-empty of presentation, caller's fallback, cached name, bundle id.
export function applicationName(
  bundleId: string,
  key: string,
  presentationName?: string | null,
  fallback?: string | null,
  cached?: string | null,
): string {
  if (presentationName) return presentationName;
  if (fallback && fallback !== bundleId && fallback !== key) return fallback;
  if (cached) return cached;
  return bundleId;
}
