// "Delete Transcript?": confirms and deletes one run. It cannot be dismissed while deleting.
import { useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { DialogShell } from "../components/DialogShell";
import type { TranscriptEntry } from "./model";
import "./workspace.css";

export interface DeleteDialogProps {
  runId: string;
  entry: Pick<TranscriptEntry, "title"> | null; // null once the run has left the list
  title: string; // as shown when the dialog opened
  blocked: boolean; // a job runs on the run or its summary is being regenerated
  remove?(id: string): Promise<void>;
  onDeleted(id: string): void;
  onFailed(error: string): void;
  onClose(): void;
}

export function DeleteDialog({ runId, entry, title, blocked, remove, onDeleted, onFailed, onClose }: DeleteDialogProps) {
  useLanguage();
  const [deleting, setDeleting] = useState(false);
  const gone = entry === null;
  const run = async () => {
    if (deleting || !remove) return;
    setDeleting(true);
    try {
      await remove(runId);
      onDeleted(runId);
    } catch (failure) {
      setDeleting(false);
      onFailed(String(failure));
    }
  };
  return (
    <DialogShell
      title={t("Delete Transcript?")}
      isOpen
      busy={deleting}
      onClose={onClose}
      footer={
        <>
          <Button onPress={onClose} isDisabled={deleting}>
            {t("Cancel")}
          </Button>
          <Button variant="danger" onPress={run} pending={deleting} isDisabled={blocked || gone || !remove}>
            {t("Delete transcript")}
          </Button>
        </>
      }
    >
      <p>
        <strong>{entry?.title || title || t("Untitled transcript")}</strong>
      </p>
      {gone ? (
        <p role="alert" className="error-text">
          {t("Transcript not found.")}
        </p>
      ) : null}
    </DialogShell>
  );
}
