// Failure texts of playback.
export const SUPERSEDED = "Playback request superseded";
export const PROCESSING_FAILED = "Playback audio processing failed";
// The sound server went away: the audio clock stopped while playing.
export const OUTPUT_LOST = "Playback audio output stopped";
