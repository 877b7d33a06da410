// The account panel: the account's status, e-mail code and passkey sign-in, passkey management,
// development sign-in and sign-out. One operation runs at a time; passkey flows leave the panel
// usable so that they can be cancelled.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../../i18n";
import { useFacade } from "../../native/FacadeContext";
import { errorText } from "../../shared/errors";
import { Button } from "../../components/Button";
import { Disclosure, SettingsRow, SettingsSection } from "../../components/Layout";
import { Notice, PendingStatus, StatusBadge, type Tone } from "../../components/Status";
import { useSnackbar } from "../../components/Snackbar";
import { ServiceDocumentLinks } from "../../documents/ServiceDocuments";
import {
  accountStateOf,
  isDevelopmentAccount,
  resendWaitMs,
  verificationCodePattern,
  type AccountStatusReply,
} from "./model";
import { useMounted } from "../mounted";
import { useAccountOperation, useAccountStatus, usePasskeys, useRemaining, passkeyOperations } from "./useAccount";
import { CodeRow, EmailRow, PasskeySignInRow, PasskeysRow, ResendLink, type Verification } from "./AccountRows";
import "./account.css";

export interface AccountPanelProps {
  // False while the page is hidden: snackbars stay silent.
  active?: boolean;
  // Marks the surrounding page busy while a non-passkey operation runs.
  setBusy?(busy: boolean): void;
  // Told after a successful sign-in (first-run setup checks access again).
  onSignedIn?(status: AccountStatusReply): void;
  // Extra content below the rows (developer settings).
  details?: ReactNode;
}

export function AccountPanel({ active = true, setBusy, onSignedIn, details }: AccountPanelProps) {
  useLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar(active);
  const mounted = useMounted();
  const { status, statusError, setStatusError, loading, developmentEnabled, take, read } = useAccountStatus(mounted);
  const { operation, running, failure, result, setResult, run } = useAccountOperation(mounted, setBusy);
  // E-mail sign-in.
  const [step, setStep] = useState<"email" | "code">("email");
  const [email, setEmail] = useState("");
  const [sentTo, setSentTo] = useState("");
  const [code, setCode] = useState("");
  const [deadline, setDeadline] = useState<number | null>(null);
  const remaining = useRemaining(deadline);
  const composing = useRef(false);
  const codeField = useRef<HTMLInputElement>(null);
  // Passkeys: adding one may first need the identity checked.
  const [verification, setVerification] = useState<Verification | null>(null);
  const [verifyCode, setVerifyCode] = useState("");
  const verifyField = useRef<HTMLInputElement>(null);

  const state = accountStateOf(status || statusError ? { status, error: statusError } : null);
  const phase = status?.state ?? null;
  const signedIn = phase === "signed_in";
  const signedOut = phase === "signed_out" || phase === "expired";
  const isUnconfigured = phase === "unconfigured";
  const development = isDevelopmentAccount(status);
  const locked = operation !== null && !passkeyOperations.has(operation);
  const userId = status?.user?.id ?? null;

  const { passkeys, loadPasskeys } = usePasskeys(mounted, signedIn, development, userId);
  useEffect(() => {
    setVerification(null);
    setVerifyCode("");
  }, [userId]);

  // Focus goes to the code field once a code is sent, and whenever the form unlocks on that step.
  useEffect(() => {
    if (operation === null && step === "code") codeField.current?.focus();
  }, [operation, step]);
  useEffect(() => {
    if (operation === null && verification?.form === "code") verifyField.current?.focus();
  }, [operation, verification]);

  const sendCode = (address: string, kind: "send" | "resend") =>
    run(kind, async () => {
      await facade.accountSendCode(address);
      if (!mounted.current) return;
      setDeadline(Date.now() + resendWaitMs);
      if (kind === "resend") snackbar.show(t("A new code was sent."));
    });

  const continueWithEmail = () => {
    const address = email.trim();
    if (!address) return;
    void run("send", async () => {
      await facade.accountSendCode(address);
      if (!mounted.current) return;
      setSentTo(address);
      setCode("");
      setStep("code");
      setDeadline(Date.now() + resendWaitMs);
    });
  };

  const signIn = (value: string) => {
    if (!verificationCodePattern.test(value) || running.current) return;
    void run("signin", async () => {
      const reply = await facade.accountSignIn(sentTo, value);
      take(reply);
      setStep("email");
      setEmail("");
      setSentTo("");
      setCode("");
      setDeadline(null);
      onSignedIn?.(reply);
    });
  };

  const editCode = (value: string) => {
    setCode(value);
    if (!composing.current) signIn(value);
  };

  const signOut = () =>
    run("signout", async () => {
      const reply = await facade.accountSignOut();
      take(reply);
      setResult(
        reply?.revocation_pending
          ? t("Removed from this Mac. Server sign-out could not be confirmed; the session may remain until expiry.")
          : t("Signed out of this Mac."),
      );
    });

  const passkeySignIn = () =>
    run("passkey-signin", async () => {
      const reply = await facade.accountPasskeySignIn();
      take(reply);
      setResult(t("Signed in with a passkey."));
      onSignedIn?.(reply);
    });

  const register = (reauth?: "passkey" | "email", otp?: string) =>
    run("passkey-register", async () => {
      try {
        await facade.accountPasskeyRegister(reauth, otp);
        if (!mounted.current) return;
        setVerification(null);
        setVerifyCode("");
        setResult(t("Passkey registered."));
      } catch (error) {
        if (errorText(error) !== "auth_reauth_required") throw error;
        if (!mounted.current) return;
        setVerification((open) => ({ form: open?.codeSent ? "code" : "choose", codeSent: open?.codeSent ?? false }));
      } finally {
        loadPasskeys();
      }
    });

  const sendVerificationCode = () =>
    run("send", async () => {
      await facade.accountSendCode(status?.user?.email ?? "");
      if (!mounted.current) return;
      setDeadline(Date.now() + resendWaitMs);
      setVerifyCode("");
      setVerification({ form: "code", codeSent: true });
    });

  const removePasskey = (id: string) =>
    run("delete", async () => {
      try {
        await facade.accountPasskeyDelete(id);
        if (mounted.current) setResult(t("Passkey removed."));
      } finally {
        loadPasskeys();
      }
    });

  const refresh = () =>
    run("refresh", async () => {
      try {
        await read();
      } catch (error) {
        if (mounted.current) setStatusError(errorText(error));
        throw error;
      }
    });

  const cancelPasskey = () => void facade.accountPasskeyCancel().catch(() => undefined);

  const badge = (): { tone: Tone; text: string } => {
    if (!status && !statusError) return { tone: "neutral", text: t("Not loaded") };
    if (state === "expired") return { tone: "warning", text: t("Sign in again") };
    if (state === "unavailable") return { tone: "warning", text: t("Account status unconfirmed") };
    if (state === "signed_in") return { tone: "active", text: t("Signed in") };
    if (state === "unconfigured") return { tone: "neutral", text: t("Account server is not configured") };
    return { tone: "neutral", text: t("Signed out") };
  };
  const environmentText = (environment: string | undefined) =>
    environment === "prd" ? t("Production environment") : environment === "stg" ? t("Staging environment") : t("Local development environment");

  const resendLink = (address: string) => <ResendLink remaining={remaining} operation={operation} onResend={() => void sendCode(address, "resend")} />;

  const messages: ReactNode[] = [];
  if (state === "expired") {
    messages.push(
      <p key="expired" role="status" className="account-message">
        {t("Your session expired. Sign in again.")}
      </p>,
    );
  }
  if (signedOut || state === "unavailable") {
    const text =
      state === "expired"
        ? t("Cloud processing and account services are unavailable until you sign in again. Recording and saved transcripts remain available.")
        : state === "unavailable"
          ? t("Account availability could not be confirmed. Refresh the account status. Recording and saved transcripts remain available.")
          : t("Sign in to use cloud processing. Saved recordings and transcripts stay on this Mac.");
    messages.push(
      <p key="signed-out" className="account-message muted">
        {text}
      </p>,
    );
  }

  const current = badge();
  const showEmail = !isUnconfigured && (signedOut || phase === null);
  const registering = operation === "passkey-register";

  const passkeyDescription = development
    ? t("Passkeys are unavailable for the development account.")
    : registering
      ? t("Create a passkey in your browser to continue.")
      : passkeys && passkeys.length > 0
        ? t("Registered passkeys: {0}. Use one to sign in without an email code.", passkeys.length)
        : t("Add a passkey to sign in without an email code.");

  return (
    <SettingsSection
      title={t("Cloud account")}
      status={
        isUnconfigured ? undefined : (
          <Button variant="link" onPress={() => void refresh()} isDisabled={operation !== null}>
            {t("Refresh account status")}
          </Button>
        )
      }
      feedback={
        <>
          <PendingStatus pending={loading && !status}>{t("Loading account information…")}</PendingStatus>
          <Notice>{failure}</Notice>
          <Notice tone="success" title={t("Cloud account")}>
            {result}
          </Notice>
        </>
      }
      support={details}
      grouped={false}
    >
      {messages.length > 0 ? <div className="account-messages">{messages}</div> : null}
      <fieldset className="settings-rows account-fields" data-grouped disabled={locked}>
        <SettingsRow
          label={signedIn && status?.user?.email ? status.user.email : t("Account status")}
          description={isUnconfigured ? t("Account authentication requires a build configured with an account server.") : environmentText(status?.environment)}
          status={
            <StatusBadge quiet tone={current.tone}>
              {current.text}
            </StatusBadge>
          }
          control={
            (signedIn || statusError !== null) && !isUnconfigured ? (
              <Button onPress={() => void signOut()} isDisabled={operation !== null} pending={operation === "signout"}>
                {t("Sign out")}
              </Button>
            ) : undefined
          }
        />
        {signedIn ? (
          <PasskeysRow
            description={passkeyDescription}
            development={development}
            registering={registering}
            operation={operation}
            passkeys={passkeys}
            verification={verification}
            onCloseVerification={() => setVerification(null)}
            verifyCode={verifyCode}
            setVerifyCode={setVerifyCode}
            verifyField={verifyField}
            resendLink={resendLink(status?.user?.email ?? "")}
            onRegister={(reauth, otp) => void register(reauth, otp)}
            onCancelPasskey={cancelPasskey}
            onSendVerificationCode={() => void sendVerificationCode()}
            onRemove={(id) => void removePasskey(id)}
          />
        ) : null}
        {signedOut ? <PasskeySignInRow operation={operation} onSignIn={() => void passkeySignIn()} onCancel={cancelPasskey} /> : null}
        {developmentEnabled ? (
          <SettingsRow
            label={t("Development account")}
            description={t("Sign in to a dedicated test account without an email code.")}
            control={
              signedOut ? (
                <Button
                  onPress={() =>
                    void run("development", async () => {
                      const reply = await facade.accountDevelopmentSignIn();
                      take(reply);
                      onSignedIn?.(reply);
                    })
                  }
                  isDisabled={operation !== null}
                  pending={operation === "development"}
                >
                  {t("Sign in with development account")}
                </Button>
              ) : undefined
            }
          />
        ) : null}
        {showEmail && step === "email" ? <EmailRow email={email} setEmail={setEmail} operation={operation} onContinue={continueWithEmail} /> : null}
        {showEmail && step === "code" ? (
          <CodeRow
            sentTo={sentTo}
            code={code}
            codeField={codeField}
            composing={composing}
            operation={operation}
            onEdit={editCode}
            onSubmit={() => signIn(code)}
            onChangeEmail={() => {
              setStep("email");
              setCode("");
            }}
            resendLink={resendLink(sentTo)}
          />
        ) : null}
      </fieldset>
      {signedOut ? (
        <Disclosure title={t("Terms and policies")}>
          <ServiceDocumentLinks stacked />
        </Disclosure>
      ) : null}
      {snackbar.element}
    </SettingsSection>
  );
}
