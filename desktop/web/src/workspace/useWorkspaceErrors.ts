// The workspace's errors: one global error, and one per conversation shown while it is selected.
import { useCallback, useState } from "react";

export function useWorkspaceErrors() {
  const [globalError, setGlobalError] = useState<string | null>(null);
  const [runErrors, setRunErrors] = useState<Map<string, string>>(new Map());
  const setRunError = useCallback(
    (runId: string, error: string | null) =>
      setRunErrors((current) => {
        const next = new Map(current);
        if (error === null) next.delete(runId);
        else next.set(runId, error);
        return next;
      }),
    [],
  );
  const clearRunErrors = useCallback(() => setRunErrors(new Map()), []);
  // The banner's text: the global error, else the selected conversation's once the reader shows it.
  const bannerError = (selected: string | null, shown: boolean) => globalError ?? (shown && selected !== null ? (runErrors.get(selected) ?? null) : null);
  return { globalError, setGlobalError, setRunError, clearRunErrors, bannerError };
}
