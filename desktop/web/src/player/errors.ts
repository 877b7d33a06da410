// Failure texts of playback.
export const SUPERSEDED = "Playback request superseded";
export const PROCESSING_FAILED = "Playback audio processing failed";
