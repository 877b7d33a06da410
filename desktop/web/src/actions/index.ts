// Conversation actions and job notices for the workspace and the reader.
export { JobProgressLine } from "./JobProgressLine";
export { TranscriptActionsMenu, actionItems, type ActionId } from "./TranscriptActionsMenu";
export { ConversationNotices } from "./ConversationNotices";
export { ConversationActions, useConversationActions, type ActionsHost } from "./conversationActions";
export { jobRunId, jobView, type Job } from "./jobs";
export { failureExplanation, engineErrorText } from "./failures";
export { FailedPartsPanel } from "./FailedPartsPanel";
export { RunSettingsDialog } from "./RunSettingsDialog";
