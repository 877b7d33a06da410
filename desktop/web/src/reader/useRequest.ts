// One-shot requests from the workspace, carried as changing sequence numbers: the action runs once
// for each new number (not for the one the component mounted with).
import { useEffect, useRef } from "react";

export function useRequest(sequence: number | undefined, action: () => void) {
  const seen = useRef(sequence);
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => {
    if (sequence === undefined || sequence === seen.current) return;
    seen.current = sequence;
    latest.current();
  }, [sequence]);
}
