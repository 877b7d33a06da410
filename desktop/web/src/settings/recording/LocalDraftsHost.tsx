// The workspace's way to the local drafts dialog. Its settings link opens the settings dialog on the
// Recording page; so does closing it when it was opened from that page ("Review drafts").
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { LocalDraftsDialog } from "./LocalDraftsDialog";

export function useLocalDraftsHost(openSettings?: (page: string) => void): { openDrafts(fromSettings?: boolean): void; element: ReactNode } {
  const [open, setOpen] = useState<{ fromSettings: boolean } | null>(null);
  const openDrafts = useCallback((fromSettings = false) => setOpen({ fromSettings }), []);
  const close = useCallback(() => {
    setOpen(null);
    if (open?.fromSettings) openSettings?.("recording");
  }, [open, openSettings]);
  const toSettings = useCallback(() => {
    setOpen(null);
    openSettings?.("recording");
  }, [openSettings]);
  const element = useMemo(() => <LocalDraftsDialog isOpen={open !== null} onClose={close} onOpenSettings={toSettings} />, [open, close, toSettings]);
  return { openDrafts, element };
}
