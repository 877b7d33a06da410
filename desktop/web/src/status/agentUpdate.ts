// The recording-agent update: reconcile the recorder with this app once per workspace start, and on
// the user's retry.
import { createContext, startTransition, useContext, useRef, useState, useCallback } from "react";
import { useFacade } from "../native/FacadeContext";
import { errorText } from "../shared/errors";
import { recorderStatusStore } from "./recorderStatus";

export interface AgentUpdate {
  busy: boolean;
  error: string;
  attempted: boolean;
  reconcile(manual: boolean): Promise<void>;
  // This copy's agent takes the recording over from another copy's (after an install beside the build).
  takeOver(): Promise<void>;
}

export const AgentUpdateContext = createContext<AgentUpdate | null>(null);

export function useAgentUpdateContext(): AgentUpdate | null {
  return useContext(AgentUpdateContext);
}

// Created once by the workspace and handed down through AgentUpdateContext.
export function useAgentUpdate(): AgentUpdate {
  const facade = useFacade();
  const [state, setState] = useState({ busy: false, error: "", attempted: false });
  const running = useRef(false);
  const attempt = useCallback(
    async (manual: boolean, work: () => Promise<void>) => {
      if (running.current) return;
      running.current = true;
      // An update the workspace starts on its own is drawn as a transition, which leaves the page
      // responsive; one the user asked for shows at once.
      const show = manual ? (change: () => void) => change() : startTransition;
      show(() => setState((s) => ({ ...s, busy: true, attempted: s.attempted || manual })));
      let error = "";
      try {
        await work();
      } catch (failure) {
        error = errorText(failure);
      } finally {
        running.current = false;
        show(() => setState((s) => ({ ...s, busy: false, error })));
      }
    },
    [],
  );
  const reconcile = useCallback((manual: boolean) => attempt(manual, () => recorderStatusStore(facade).reconcile()), [attempt, facade]);
  const takeOver = useCallback(() => attempt(true, () => recorderStatusStore(facade).takeOver()), [attempt, facade]);
  return { ...state, reconcile, takeOver };
}

// The update stopped at a recording that another copy of the application keeps for this profile.
export function ownedByAnotherCopy(error: string): boolean {
  return error.includes("Another recording installation owns this profile;");
}

export function agentUpdateGuidance(error: string): string {
  if (error.includes("Another recording installation owns this profile;") || error.includes("Another recorder owns this profile;")) {
    return "The recording owner does not match this app, so the update was stopped. Check which Zozovezor installation you are using. If the problem persists, contact support with the error details.";
  }
  if (error.includes("Recording is still saving audio. Retry the update after it finishes.")) {
    return "The update could not finish while audio was still being saved. Retry the update after saving finishes.";
  }
  return "The recording agent update could not finish. Check the error details and contact support if the problem persists.";
}
