// "Delete Transcript?": confirms deleting one conversation. The workspace does the deletion and its
// follow-up; a failure becomes its global error.
import { useState } from "react";
import { t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { Button } from "../components/Button";
import { errorText } from "../status/recorderStatus";

export interface DeleteDialogProps {
  isOpen: boolean;
  title: string | null;
  // The run is still in the list.
  listed: boolean;
  // A job runs on the run or its summary is being regenerated.
  busy: boolean;
  onClose: () => void;
  onDelete: () => Promise<void>;
  onError: (text: string) => void;
}

export function DeleteDialog({ isOpen, title, listed, busy, onClose, onDelete, onError }: DeleteDialogProps) {
  useLanguage();
  const [deleting, setDeleting] = useState(false);
  const run = async () => {
    setDeleting(true);
    try {
      await onDelete();
      setDeleting(false);
      onClose();
    } catch (failure) {
      setDeleting(false);
      onError(errorText(failure));
      onClose();
    }
  };
  return (
    <DialogShell
      title={t("Delete Transcript?")}
      isOpen={isOpen}
      onClose={onClose}
      busy={deleting}
      width={460}
      footer={
        <>
          <Button isDisabled={deleting} onPress={onClose}>
            {t("Cancel")}
          </Button>
          <Button variant="danger" isDisabled={busy || !listed} pending={deleting} pendingLabel={t("Delete transcript")} onPress={() => void run()}>
            {t("Delete transcript")}
          </Button>
        </>
      }
    >
      <p>
        <strong>{title || t("Untitled transcript")}</strong>
      </p>
      {!listed ? (
        <p role="alert" className="dialog-alert">
          {t("Transcript not found.")}
        </p>
      ) : null}
    </DialogShell>
  );
}
