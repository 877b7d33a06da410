// Saved presets of the new-transcription form: the picker beside the conversation kinds, and the
// actions that save the form's settings as a new preset or over the chosen one.
import { useState } from "react";
import { Button } from "../components/Button";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { StatusBadge } from "../components/Status";
import { t, useLanguage } from "../i18n";
import type { Preset } from "./processing";

export function PresetPicker(p: { presets: readonly Preset[]; presetId: string; modified: boolean; disabled: boolean; onChoose(id: string): void }) {
  useLanguage();
  const items = [{ id: "", displayName: t("Custom"), selectedLabel: t("Saved presets") }, ...p.presets.map((preset) => ({ id: preset.id, displayName: preset.name }))];
  return (
    <div className="nt-preset">
      <SingleSelectPicker label={t("Preset")} items={items} value={p.presetId} isDisabled={p.disabled} onChange={p.onChoose} />
      {p.modified ? <StatusBadge tone="neutral">{t("Modified · not saved")}</StatusBadge> : null}
    </div>
  );
}

export interface PresetActionsProps {
  chosen: Preset | null;
  // Saving needs a situation for recorded input.
  disabled: boolean;
  saveOpen: boolean;
  setSaveOpen(open: boolean): void;
  name: string;
  setName(name: string): void;
  // Saves under `id` (null for a new preset); resolves false when the save was refused or failed.
  onSave(name: string, id: string | null): Promise<boolean>;
  error: string | null;
}

export function PresetActions(p: PresetActionsProps) {
  useLanguage();
  const [saving, setSaving] = useState<"new" | "update" | null>(null);
  const save = async (kind: "new" | "update") => {
    if (saving) return;
    setSaving(kind);
    try {
      const name = kind === "new" ? p.name.trim() : p.chosen!.name;
      if (await p.onSave(name, kind === "new" ? null : p.chosen!.id)) {
        p.setSaveOpen(false);
        p.setName("");
      }
    } finally {
      setSaving(null);
    }
  };
  return (
    <div className="nt-section nt-preset-actions">
      {p.error ? (
        <p className="error-text" role="alert">
          {p.error}
        </p>
      ) : null}
      <div className="nt-row">
        <Button variant="link" isDisabled={p.disabled || !!saving} aria-expanded={p.saveOpen} onPress={() => p.setSaveOpen(!p.saveOpen)}>
          {t("Save as new preset")}
        </Button>
        {p.chosen ? (
          <Button variant="link" isDisabled={p.disabled} pending={saving === "update"} pendingLabel={t("Saving preset…")} onPress={() => void save("update")}>
            {t("Update selected preset")}
          </Button>
        ) : null}
      </div>
      {p.saveOpen ? (
        <div className="nt-row nt-preset-form" role="group" aria-label={t("Save as new preset")}>
          <label className="nt-field-label">
            {t("Preset name")}{" "}
            <input type="text" value={p.name} disabled={!!saving} onChange={(event) => p.setName(event.target.value)} />
          </label>
          <Button variant="primary" isDisabled={p.disabled || !p.name.trim()} pending={saving === "new"} pendingLabel={t("Saving preset…")} onPress={() => void save("new")}>
            {t("Save")}
          </Button>
        </div>
      ) : null}
    </div>
  );
}
