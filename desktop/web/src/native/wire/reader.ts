// What the reader's own command answers.

export interface Alignment {
  version: number;
  input_key: string;
  segments: Array<{ index: number; cuts: Array<{ start_byte: number; start_ms: number }> }>;
}
