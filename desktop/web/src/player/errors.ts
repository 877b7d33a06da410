// Failure texts of playback.
export const SUPERSEDED = "Playback request superseded";
export const PROCESSING_FAILED = "Playback audio processing failed";

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
