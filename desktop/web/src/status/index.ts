// The status surfaces other views use.
export { BrandLine } from "./BrandLine";
export type { OpenSettings } from "./openSettings";
export { ReelSymbol, Wordmark } from "./Brand";
export { ApplicationStatusPopover } from "./ApplicationStatusPopover";
export { AgentUpdateBlock } from "./AgentUpdateBlock";
export { RetainedRecordingSummary } from "./RetainedRecordingSummary";
export { AppStatusStore } from "./appStatus";
export { AgentUpdateContext, useAgentUpdate } from "./agentUpdate";
export { recorderStatusStore, useRecorderStatus, recordingLabel } from "./recorderStatus";
