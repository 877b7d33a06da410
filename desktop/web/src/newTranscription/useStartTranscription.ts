// Starting the transcription. A failure that names a readiness state goes to the readiness check;
// any other is kept, with its details, and the readiness is asked again (unless the candidate was
// already transcribed).
import { useState } from "react";
import { useFacade } from "../native/FacadeContext";
import { errorText } from "../shared/errors";
import { failureReadiness, startFailureMessage, type StartArguments } from "./model";
import type { ReadinessCheck } from "./useStartFacts";

export type StartFailure = { raw: string; message: string };

export function useStartTranscription() {
  const facade = useFacade();
  const [starting, setStarting] = useState(false);
  const [startFailure, setStartFailure] = useState<StartFailure | null>(null);
  const [started, setStarted] = useState(false);

  const start = async (
    request: () => StartArguments,
    readiness: ReadinessCheck,
    onStarted: (job: { id: string; [field: string]: unknown }) => void,
  ) => {
    setStarting(true);
    setStartFailure(null);
    try {
      const job = await facade.startTranscription(request());
      setStarted(true);
      onStarted(job);
    } catch (error) {
      const raw = errorText(error);
      const state = failureReadiness(raw);
      readiness.forget();
      if (state) {
        readiness.take(state);
      } else {
        const message = startFailureMessage(raw);
        setStartFailure({ raw, message });
        if (!message.startsWith("This candidate already has")) readiness.recheck();
      }
    } finally {
      setStarting(false);
    }
  };

  return { starting, started, startFailure, start };
}
