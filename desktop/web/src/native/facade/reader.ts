// The transcript reader's commands (the detail itself comes from the library's `transcriptDetail`).
import { invoke } from "../bridge";
import type { Alignment } from "../../reader/model";

declare module "../facade" {
  interface Facade {
    transcriptAlignment?(id: string): Promise<Alignment>;
  }
}

export const methods: Partial<import("../facade").Facade> = {
  transcriptAlignment: (id) => invoke("transcript_alignment", { id }),
};
