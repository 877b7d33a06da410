// The speaker control of each utterance in the reader. It changes only with what it shows, so that
// the workspace redrawing (polls, status) leaves the reader's thousands of utterances alone.
import { useCallback, useRef } from "react";
import { SpeakerActions, type RelabelViews } from "../relabel";
import type { Segment } from "../reader/model";

export function useSpeakerNames(runId: string | null, canAssign: boolean, openAssign: RelabelViews["openAssign"]) {
  const latestOpenAssign = useRef(openAssign);
  latestOpenAssign.current = openAssign;
  return useCallback(
    (segment: Segment, _index: number, follow: () => void) =>
      runId !== null ? (
        <SpeakerActions runId={runId} segment={segment} canAssign={canAssign} onAssign={() => latestOpenAssign.current(runId, segment)} onFollow={follow} />
      ) : null,
    [runId, canAssign],
  );
}
