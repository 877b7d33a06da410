// The status surfaces other views use.
export { BrandLine, type OpenSettings } from "./BrandLine";
export { ReelSymbol, Wordmark } from "./Brand";
export { ApplicationStatusPopover } from "./ApplicationStatusPopover";
export { AgentUpdateBlock } from "./AgentUpdateBlock";
export { RetainedRecordingSummary } from "./RetainedRecordingSummary";
export { AppStatusStore } from "./appStatus";
export { AgentUpdateContext, useAgentUpdate } from "./agentUpdate";
export { recorderStatusStore, useRecorderStatus, recordingLabel } from "./recorderStatus";
