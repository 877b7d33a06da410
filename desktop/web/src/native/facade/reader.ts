// The transcript reader's commands (the detail itself comes from the library's `transcriptDetail`).
import { invoke } from "../contract";
import type { Facade } from "../facade";
import type { Alignment } from "../wire/reader";

declare module "../facade" {
  interface Facade {
    transcriptAlignment(id: string): Promise<Alignment>;
  }
}

export const methods = {
  transcriptAlignment: (id) => invoke("transcript_alignment", { id }),
} satisfies Partial<Facade>;
