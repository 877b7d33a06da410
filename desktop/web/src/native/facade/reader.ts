// The transcript reader's commands (the detail itself comes from the library's `transcriptDetail`).
import { invoke } from "../contract";
import type { Alignment } from "../wire/reader";

export interface ReaderMethods {
  transcriptAlignment(id: string): Promise<Alignment>;
}

export const methods: ReaderMethods = {
  transcriptAlignment: (id) => invoke("transcript_alignment", { id }),
};
