// "Rename Transcript": one title field; the dialog cannot be closed while saving.
import { useState } from "react";
import { Form } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { DialogShell } from "../components/DialogShell";
import "./workspace.css";

export interface RenameDialogProps {
  runId: string;
  title: string;
  rename?(id: string, title: string): Promise<void>;
  onRenamed(): void;
  onClose(): void;
}

export function RenameDialog({ runId, title, rename, onRenamed, onClose }: RenameDialogProps) {
  useLanguage();
  const [text, setText] = useState(title);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blank = text.trim() === "";
  const submit = async () => {
    if (saving || blank || !rename) return;
    setSaving(true);
    setError(null);
    try {
      await rename(runId, text.trim());
      onRenamed();
    } catch (failure) {
      setError(String(failure));
      setSaving(false);
    }
  };
  return (
    <DialogShell
      title={t("Rename Transcript")}
      isOpen
      busy={saving}
      onClose={onClose}
      footer={
        <>
          <Button onPress={onClose} isDisabled={saving}>
            {t("Cancel")}
          </Button>
          <Button variant="primary" onPress={submit} pending={saving} isDisabled={blank || !rename}>
            {t("Save title")}
          </Button>
        </>
      }
    >
      <Form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <label className="field">
          <span>{t("Transcript title")}</span>
          <input
            className="text-input"
            autoFocus
            value={text}
            readOnly={saving}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
      </Form>
      {error ? (
        <p role="alert" className="error-text">
          {error}
        </p>
      ) : null}
    </DialogShell>
  );
}
