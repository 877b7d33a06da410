// Saved presets of the form: the bootstrap's list with the ones saved here put in, the chosen one,
// and the save form's state (kept in the workspace's draft between openings).
import { useState } from "react";
import { useFacade } from "../native/FacadeContext";
import { errorText } from "../shared/errors";
import { replacePreset, type Preset } from "./processing";
import type { Settings } from "./model";
import type { NewTranscriptionDraft } from "./draft";

export function usePresets(kept: NewTranscriptionDraft | null, bootstrapPresets: Preset[] | undefined) {
  const facade = useFacade();
  const [presetList, setPresetList] = useState<Preset[] | null>(null);
  const [presetId, setPresetId] = useState(kept?.presetId ?? "");
  const [saveOpen, setSaveOpen] = useState(!!kept?.saveOpen);
  const [presetName, setPresetName] = useState(kept?.presetName ?? "");
  const [presetError, setPresetError] = useState<string | null>(null);
  const [presetRefusal, setPresetRefusal] = useState<string | null>(null);
  const presets = presetList ?? bootstrapPresets ?? [];
  const chosen = presets.find((preset) => preset.id === presetId) ?? null;
  // Saves `settings` under `id` (null for a new preset) unless `invalid` names a source that fails.
  const save = async (name: string, id: string | null, settings: Settings, invalid: string | null): Promise<boolean> => {
    setPresetRefusal(invalid);
    setPresetError(null);
    if (invalid) return false;
    try {
      const saved = await facade.savePreset(name, settings, id);
      setPresetList((list) => replacePreset(list ?? bootstrapPresets ?? [], saved));
      setPresetId(saved.id);
      return true;
    } catch (error) {
      setPresetError(errorText(error));
      return false;
    }
  };
  return { presets, chosen, presetId, setPresetId, saveOpen, setSaveOpen, presetName, setPresetName, presetError, presetRefusal, save };
}
