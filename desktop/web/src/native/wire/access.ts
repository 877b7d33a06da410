// Processing access as the readiness check reports it.
// "local_unavailable": an on-device part cannot run on this computer at all; no preparation helps.
export type AccessState = "ready" | "local_preparation_required" | "local_unavailable" | "login_required" | "unavailable";

export interface Access {
  state: AccessState | string;
  location?: string;
  route?: unknown;
}
