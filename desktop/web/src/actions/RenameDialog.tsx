// "Rename Transcript": one title field; a failure stays in the dialog as an alert.
import { useEffect, useState } from "react";
import { Input, Label, TextField } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { Button } from "../components/Button";
import { errorText } from "../status/recorderStatus";

export interface RenameDialogProps {
  isOpen: boolean;
  title: string;
  onClose: () => void;
  // Saves the trimmed title; rejects with the failure text.
  onRename: (title: string) => Promise<void>;
}

export function RenameDialog({ isOpen, title, onClose, onRename }: RenameDialogProps) {
  useLanguage();
  const [text, setText] = useState(title);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    if (isOpen) {
      setText(title);
      setError("");
    }
  }, [isOpen, title]);
  const blank = text.trim() === "";
  const submit = async () => {
    if (saving || blank) return;
    setSaving(true);
    setError("");
    try {
      await onRename(text.trim());
      setSaving(false);
      onClose();
    } catch (failure) {
      setSaving(false);
      setError(errorText(failure));
    }
  };
  return (
    <DialogShell
      title={t("Rename Transcript")}
      isOpen={isOpen}
      onClose={onClose}
      busy={saving}
      width={460}
      footer={
        <>
          <Button isDisabled={saving} onPress={onClose}>
            {t("Cancel")}
          </Button>
          <Button variant="primary" isDisabled={blank} pending={saving} pendingLabel={t("Save title")} onPress={() => void submit()}>
            {t("Save title")}
          </Button>
        </>
      }
    >
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <TextField className="dialog-field" value={text} onChange={setText} isReadOnly={saving} autoFocus>
          <Label>{t("Transcript title")}</Label>
          <Input onFocus={(event) => event.currentTarget.select()} />
        </TextField>
      </form>
      {error ? (
        <p role="alert" className="dialog-alert">
          {error}
        </p>
      ) : null}
    </DialogShell>
  );
}
