// The transcript reader's commands.
import { invoke } from "../bridge";
import type { Alignment, TranscriptDetail } from "../../reader/model";

declare module "../facade" {
  interface Facade {
    transcriptDetail?(id: string): Promise<TranscriptDetail>;
    transcriptAlignment?(id: string): Promise<Alignment>;
  }
}

export const methods: Partial<import("../facade").Facade> = {
  transcriptDetail: (id) => invoke("transcript_detail", { id }),
  transcriptAlignment: (id) => invoke("transcript_alignment", { id }),
};
