// The new-transcription form's footer: what holds the start back (with its retries), the coverage
// notice, and Cancel beside Start or Sign in.
import { useState } from "react";
import { Button } from "../components/Button";
import { Notice, PendingStatus } from "../components/Status";
import { useFacade } from "../native/FacadeContext";
import { t, useLanguage } from "../i18n";
import { shortcutText } from "../shared/shortcuts";
import type { Blocker } from "./model";

// Signing in: the engine connection is read first (the settings dialog needs it), then the settings
// dialog opens at its account page. A connection that cannot be read calls `onUnreadable`.
export function useSignIn(onOpenSettings: ((page: string) => void) | undefined, onUnreadable: () => void) {
  const facade = useFacade();
  const [openingAccount, setOpeningAccount] = useState(false);
  const signIn = async () => {
    if (!onOpenSettings || openingAccount) return;
    setOpeningAccount(true);
    try {
      await facade.connection();
      onOpenSettings("account");
    } catch {
      onUnreadable();
    } finally {
      setOpeningAccount(false);
    }
  };
  return { openingAccount, signIn };
}

export function StartFooter(p: {
  blocker: Blocker | null;
  notice: string | null;
  bootFailed: boolean;
  onRetryRecorder(): void;
  onRecheckAccess(): void;
  onRetryBoot(): void;
  starting: boolean;
  onClose(): void;
  // Sign in takes Start's place while the chosen processing needs an account.
  signIn: ReturnType<typeof useSignIn> | null;
  startDisabled: boolean;
  label: string;
  onStart(): void;
}) {
  useLanguage();
  const { blocker, notice, starting } = p;
  return (
    <div className="nt-footer">
      <div className="nt-status">
        {blocker?.pending ? (
          <PendingStatus pending>{t(blocker.text, ...(blocker.args ?? []))}</PendingStatus>
        ) : blocker ? (
          <Notice
            tone="warning"
            title={t("Cannot start transcription")}
            actions={
              <>
                {blocker.recorderRetry ? <Button variant="link" onPress={p.onRetryRecorder}>{t("Retry recorder status")}</Button> : null}
                {blocker.recheckAccess ? <Button variant="link" onPress={p.onRecheckAccess}>{t("Recheck access")}</Button> : null}
                {p.bootFailed ? <Button variant="link" onPress={p.onRetryBoot}>{t("Retry settings")}</Button> : null}
              </>
            }
          >
            <p>{t(blocker.text, ...(blocker.args ?? []))}</p>
            {blocker.signIn ? (
              <>
                <p>{t("Your selected range and conditions are kept while you sign in.")}</p>
                <p>{t("Switch to This Mac to continue without signing in.")}</p>
              </>
            ) : null}
          </Notice>
        ) : notice ? (
          <Notice tone="warning" title={t("Recording coverage")}>
            {t(notice)}
          </Notice>
        ) : null}
      </div>
      <div className="nt-footer-buttons">
        <Button isDisabled={starting} onPress={p.onClose}>
          {t("Cancel")} <kbd>Esc</kbd>
        </Button>
        {p.signIn ? (
          <Button variant="primary" pending={p.signIn.openingAccount} pendingLabel={t("Opening account…")} onPress={() => void p.signIn!.signIn()}>
            {t("Sign in")}
          </Button>
        ) : (
          <Button variant="primary" isDisabled={p.startDisabled} pending={starting} pendingLabel={t("Starting…")} onPress={p.onStart}>
            {t(p.label)} <kbd>{shortcutText({ key: "Enter" })}</kbd>
          </Button>
        )}
      </div>
    </div>
  );
}
