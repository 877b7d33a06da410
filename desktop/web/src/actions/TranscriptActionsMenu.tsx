// STUB (minimal stand-in until the transcript actions land; replaced at merge). The workspace opens the
// menu for a run at an anchor element or a pointer position; `onAction` hands back the items the
// workspace hosts ("rename", "delete"). This stand-in offers exactly those two.
import { Menu, MenuItem, Popover } from "react-aria-components";
import { t } from "../i18n";

export interface ActionsMenuTarget {
  runId: string;
  anchor: Element | null;
  point?: { x: number; y: number };
}

export function TranscriptActionsMenu({
  target,
  onClose,
  onAction,
}: {
  target: ActionsMenuTarget;
  onClose(): void;
  onAction(action: "rename" | "delete", runId: string): void;
}) {
  return (
    <Popover isOpen triggerRef={{ current: target.anchor }} onOpenChange={(open) => !open && onClose()} placement="bottom start">
      <Menu
        className="menu"
        autoFocus="first"
        aria-label={t("Transcript actions")}
        onAction={(key) => {
          onClose();
          onAction(key as "rename" | "delete", target.runId);
        }}
      >
        <MenuItem id="rename" className="menu-item">
          {t("Rename Title…")}
        </MenuItem>
        <MenuItem id="delete" className="menu-item">
          {t("Delete transcript")}
        </MenuItem>
      </Menu>
    </Popover>
  );
}
