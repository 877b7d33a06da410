// The operations a readiness check names, and how command errors map onto processing access.
import type { AccessState } from "../native/wire/access";
export type { Access, AccessState } from "../native/wire/access";

export const readinessOperations = [
  "retry",
  "summary",
  "relabel",
  "relabel_fixed",
  "relabel_registered",
  "term_suggestions",
  "name_proposal",
  "candidate",
] as const;

// Reads a failed command's error text; null means a plain failure.
export function accessFromError(error: unknown): Exclude<AccessState, "ready"> | null {
  const text = String(error);
  if (text.includes("local_preparation_required")) return "local_preparation_required";
  if (text.includes("local_processing_unavailable")) return "local_unavailable";
  if (text.includes("login_required")) return "login_required";
  if (text.includes("processing_unavailable") || text.includes("transcription_readiness_unavailable")) return "unavailable";
  return null;
}
