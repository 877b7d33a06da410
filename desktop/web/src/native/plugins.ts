// The shell's own plugin commands the facade joins with table commands: the file chooser and the
// clipboard.
import { invoke } from "./bridge";

export interface ChooserOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: Array<{ name: string; extensions: string[] }>;
}

// The native file and folder chooser; the options object is frozen. Resolves with a path or null.
export function openChooser(options: ChooserOptions): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

export function writeClipboard(text: string): Promise<void> {
  return invoke<void>("plugin:clipboard-manager|write_text", { label: "zozovezor", text });
}
