// Processing access as the readiness check reports it, and how command errors map onto it.
// "local_unavailable": an on-device part cannot run on this computer at all; no preparation helps.
export type AccessState = "ready" | "local_preparation_required" | "local_unavailable" | "login_required" | "unavailable";

export interface Access {
  state: AccessState | string;
  location?: string;
  route?: unknown;
}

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
