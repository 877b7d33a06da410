// Explanations of failed transcriptions and the engine's saved-audio messages as shown.
import { t } from "../i18n";
import { jobView, type Job } from "./jobs";

export interface TranscriptionFailure {
  failed: number;
  total: number;
  retryable: boolean;
  reason: string | null;
  captures: Array<{ source: string; capture_index: number; start_unix_ms: number | null; duration_ms: number | null; error: string | null }>;
}

// The explanation of a failed conversation, with its failed start job when there is one.
export function failureExplanation(failure: TranscriptionFailure | null, job: Job | null): string {
  const texts = [job?.progress?.error, failure?.reason, ...(failure?.captures ?? []).map((capture) => capture.error)].filter(
    (text): text is string => typeof text === "string",
  );
  const any = (code: string) => texts.some((text) => text.includes(code));
  const guided = job ? jobView(job, Date.now()).guidance !== null : false;
  if (guided || any("credential_access_failed")) {
    return t("Could not read credentials from Keychain. Allow access if macOS asks when you start transcription again.");
  }
  if (any("asr_login_required")) return t("The run needed a cloud sign-in. Sign in before starting transcription again.");
  if (any("echo_alignment_unstable")) {
    return t("Playback and microphone audio could not be aligned. Update Zozovezor and start transcription again. If it still fails, transcribe a shorter range.");
  }
  if (failure?.reason === "Saved audio for failed parts is missing.") {
    return t("Saved audio for the failed parts could not be found. Check the audio source and time range.");
  }
  return t("The cause of the failure could not be determined.");
}

const savedAudio: Record<string, string> = {
  "Saved audio could not be read. Download it to this Mac and retry.": "Saved audio could not be read. Try again. If this continues, check the audio in its saved location.",
  "Saved audio could not be read. Try again. If this continues, check the audio in its saved location.":
    "Saved audio could not be read. Try again. If this continues, check the audio in its saved location.",
  "Saved audio was not found. If you moved it, return it to its saved location and retry.":
    "Saved audio was not found. If you moved it, return it to its saved location and retry.",
  "Access to the saved audio was denied. Check its read permissions and retry.": "Access to the saved audio was denied. Check its read permissions and retry.",
  "Saved audio is not on this Mac yet. Download it in Finder and retry.": "Saved audio is not on this Mac yet. Download it in Finder and retry.",
  "Saved audio is not on this computer yet. Download it in your file manager and retry.":
    "Saved audio is not on this Mac yet. Download it in Finder and retry.",
  "Saved audio is incomplete or does not match its recorded duration. Restore the original audio and retry.":
    "Saved audio is incomplete or does not match its recorded duration. Restore the original audio and retry.",
};

// An engine error text as shown: the known saved-audio messages in the display language, others unchanged.
export function engineErrorText(text: string): string {
  const key = savedAudio[text];
  return key ? t(key) : text;
}
