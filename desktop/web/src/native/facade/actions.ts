// Commands that act on a saved conversation or a running job.
import { invoke } from "../contract";
import { writeClipboard } from "../plugins";
import type { Job } from "../wire/jobs";

export interface ActionMethods {
  cancelJob(id: string): Promise<Job>;
  copyTranscriptText(id: string): Promise<void>;
  copyTranscriptFilePath(id: string, target: "summary" | "transcript"): Promise<void>;
  refreshMarkdownExport(id: string): Promise<void>;
  calendarOpenEvent(key: string): Promise<void>;
  regenerateSummary(id: string): Promise<void>;
}

export const methods: ActionMethods = {
  cancelJob: (id) => invoke("cancel_job", { id }),
  async copyTranscriptText(id) {
    await writeClipboard(await invoke("transcript_text", { id }));
  },
  async copyTranscriptFilePath(id, target) {
    await writeClipboard(await invoke("transcript_file_path", { id, target }));
  },
  // Asking for the summary path rewrites summary.md; the path itself is not needed.
  async refreshMarkdownExport(id) {
    await invoke("transcript_file_path", { id, target: "summary" });
  },
  calendarOpenEvent: (key) => invoke("calendar_open_event", { key }),
  regenerateSummary: (id) => invoke("regenerate_summary", { id }),
};
