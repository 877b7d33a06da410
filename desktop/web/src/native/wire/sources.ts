// Recording source identity as the native side names it: the source record and a listed source.
export type SourceRecord = { source: "microphone" } | { source: "application"; bundle_id: string } | { source: string; bundle_id?: string };

export interface SourceEntry {
  source: SourceRecord;
  display_name: string;
  enabled: boolean;
}
