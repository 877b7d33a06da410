// Relabel, speaker-correction and retry views.
export { useRelabelViews, type RelabelHost, type RelabelViews } from "./useRelabelViews";
export { SpeakerActions } from "./SpeakerActions";
export { TermSaver, termError } from "./model";
