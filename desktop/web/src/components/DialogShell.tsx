// The modal dialog shell on react-aria-components. While busy, neither the close button, Escape nor an
// outside click closes it; an outside click closes it only when it is dismissable.
import { useRef, type ReactNode } from "react";
import { Dialog, Heading, Modal, ModalOverlay } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button } from "./Button";
import { SnackbarHost } from "./Snackbar";

export interface DialogShellProps {
  title: string;
  isOpen: boolean;
  onClose: () => void;
  busy?: boolean;
  dismissable?: boolean;
  footer?: ReactNode;
  height?: number;
  width?: number;
  children: ReactNode;
}

export function DialogShell({ title, isOpen, onClose, busy = false, dismissable = false, footer, height, width, children }: DialogShellProps) {
  useLanguage();
  const busyRef = useRef(busy);
  busyRef.current = busy;
  return (
    <ModalOverlay
      className="modal-overlay"
      isOpen={isOpen}
      isDismissable={dismissable && !busy}
      isKeyboardDismissDisabled={busy}
      onOpenChange={(open) => {
        if (!open && !busyRef.current) onClose();
      }}
    >
      <Modal className="modal" style={{ height, width }}>
        <Dialog className="dialog" aria-busy={busy || undefined}>
          <SnackbarHost>
            <div className="dialog-header">
              <Heading slot="title">{title}</Heading>
              <Button variant="icon" aria-label={t("Close {0}", title)} isDisabled={busy} onPress={onClose}>
                <span aria-hidden="true">×</span>
              </Button>
            </div>
            <div className="dialog-body">{children}</div>
            {footer ? <div className="dialog-footer">{footer}</div> : null}
          </SnackbarHost>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
