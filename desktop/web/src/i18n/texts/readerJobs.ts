import type { Texts } from "../index";

// Texts of a conversation that is still being transcribed, as the reader shows it.
export const texts: Texts = {
  "Transcription is in progress": { ja: "文字起こし中です", en: "Transcription is in progress" },
  "The transcript will appear here when it is ready.": { ja: "完了すると、ここに本文が表示されます。", en: "The transcript will appear here when it is ready." },
};
