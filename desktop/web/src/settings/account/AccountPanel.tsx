// The account panel: the account's status, e-mail code and passkey sign-in, passkey management,
// development sign-in and sign-out. One operation runs at a time; passkey flows leave the panel
// usable so that they can be cancelled.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../../i18n";
import { useFacade } from "../../native/FacadeContext";
import { errorText } from "../../shared/errors";
import { Button } from "../../components/Button";
import { Disclosure, SettingsRow, SettingsSection } from "../../components/Layout";
import { Notice, PendingStatus, StatusBadge, type Tone } from "../../components/Status";
import { useSnackbar } from "../../components/Snackbar";
import { ServiceDocumentLinks } from "../../gates/ServiceDocuments";
import {
  accountErrorText,
  accountStateOf,
  isDevelopmentAccount,
  remainingSeconds,
  resendWaitMs,
  verificationCodePattern,
  type AccountStatusReply,
  type Passkey,
} from "./model";
import { useMounted } from "../mounted";
import "./account.css";

type Operation = "refresh" | "send" | "resend" | "signin" | "signout" | "passkey-signin" | "passkey-register" | "delete" | "development";
const passkeyOperations: ReadonlySet<Operation> = new Set(["passkey-signin", "passkey-register"]);

const unconfigured: AccountStatusReply = { state: "unconfigured", user: null, environment: "local" };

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

// Seconds left of a resend wait, refreshed every second and when the window comes back.
function useRemaining(deadline: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (deadline === null) return;
    const tick = () => setNow(Date.now());
    tick();
    const timer = window.setInterval(tick, 1000);
    window.addEventListener("focus", tick);
    document.addEventListener("visibilitychange", tick);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tick);
      document.removeEventListener("visibilitychange", tick);
    };
  }, [deadline]);
  return remainingSeconds(deadline, now);
}

export function AccountPanel({ active = true, setBusy, onSignedIn, details }: AccountPanelProps) {
  useLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar(active);
  const supported = Boolean(facade.accountStatus);
  const [status, setStatus] = useState<AccountStatusReply | null>(supported ? null : unconfigured);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [loading, setLoading] = useState(supported);
  const [developmentEnabled, setDevelopmentEnabled] = useState(false);
  const [operation, setOperation] = useState<Operation | null>(null);
  const running = useRef<Operation | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  // E-mail sign-in.
  const [step, setStep] = useState<"email" | "code">("email");
  const [email, setEmail] = useState("");
  const [sentTo, setSentTo] = useState("");
  const [code, setCode] = useState("");
  const [deadline, setDeadline] = useState<number | null>(null);
  const remaining = useRemaining(deadline);
  const composing = useRef(false);
  const codeField = useRef<HTMLInputElement>(null);
  // Passkeys.
  const [passkeys, setPasskeys] = useState<Passkey[] | null>(null);
  const [verification, setVerification] = useState<{ form: "choose" | "code"; codeSent: boolean } | null>(null);
  const [verifyCode, setVerifyCode] = useState("");
  const verifyField = useRef<HTMLInputElement>(null);
  const mounted = useMounted();

  const take = useCallback((reply: AccountStatusReply) => {
    if (!mounted.current) return;
    setStatus(reply);
    setStatusError(null);
  }, []);

  const read = useCallback(async () => {
    const reply = await (facade.accountStatus as unknown as () => Promise<AccountStatusReply>)();
    take(reply);
  }, [facade, take]);

  // Opening: read the status and the development flag, and follow the shared cache when there is one.
  useEffect(() => {
    if (!facade.accountStatus) return;
    let live = true;
    setLoading(true);
    read()
      .catch((error: unknown) => live && setStatusError(errorText(error)))
      .finally(() => live && setLoading(false));
    facade.accountDevelopmentStatus?.().then(
      (reply) => live && setDevelopmentEnabled(Boolean(reply?.enabled)),
      () => undefined,
    );
    const unsubscribe = facade.subscribeAccount?.((snapshot) => {
      if (!live) return;
      if (snapshot.status) setStatus(snapshot.status);
      setStatusError(snapshot.error);
    });
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, [facade, read]);

  // Closing ends a passkey flow that waits in the browser.
  useEffect(() => () => void facade.accountPasskeyCancel?.().catch(() => undefined), [facade]);

  const run = useCallback(
    async (kind: Operation, work: () => Promise<void>) => {
      if (running.current) return;
      running.current = kind;
      const passkey = passkeyOperations.has(kind);
      setOperation(kind);
      setFailure(null);
      setResult(null);
      if (!passkey) setBusy?.(true);
      try {
        await work();
      } catch (error) {
        if (mounted.current) setFailure(accountErrorText(error));
      } finally {
        running.current = null;
        if (!passkey) setBusy?.(false);
        if (mounted.current) setOperation(null);
      }
    },
    [setBusy],
  );

  const state = accountStateOf(status || statusError ? { status, error: statusError } : null);
  const phase = status?.state ?? null;
  const signedIn = phase === "signed_in";
  const signedOut = phase === "signed_out" || phase === "expired";
  const isUnconfigured = phase === "unconfigured";
  const development = isDevelopmentAccount(status);
  const locked = operation !== null && !passkeyOperations.has(operation);
  const userId = status?.user?.id ?? null;

  // The passkey list follows the signed-in user and the development flag.
  const loadPasskeys = useCallback(() => {
    if (!signedIn || development || !facade.accountPasskeyList) {
      setPasskeys(null);
      return;
    }
    facade.accountPasskeyList().then(
      (list) => mounted.current && setPasskeys(Array.isArray(list) ? list : null),
      () => mounted.current && setPasskeys(null),
    );
  }, [facade, signedIn, development]);
  useEffect(() => loadPasskeys(), [loadPasskeys, userId]);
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
      await facade.accountSendCode!(address);
      if (!mounted.current) return;
      setDeadline(Date.now() + resendWaitMs);
      if (kind === "resend") snackbar.show(t("A new code was sent."));
    });

  const continueWithEmail = () => {
    const address = email.trim();
    if (!address) return;
    void run("send", async () => {
      await facade.accountSendCode!(address);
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
      const reply = await facade.accountSignIn!(sentTo, value);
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
      const reply = await facade.accountSignOut!();
      take(reply);
      setResult(
        reply?.revocation_pending
          ? t("Removed from this Mac. Server sign-out could not be confirmed; the session may remain until expiry.")
          : t("Signed out of this Mac."),
      );
    });

  const passkeySignIn = () =>
    run("passkey-signin", async () => {
      const reply = await facade.accountPasskeySignIn!();
      take(reply);
      setResult(t("Signed in with a passkey."));
      onSignedIn?.(reply);
    });

  const register = (reauth?: "passkey" | "email", otp?: string) =>
    run("passkey-register", async () => {
      try {
        await facade.accountPasskeyRegister!(reauth, otp);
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
      await facade.accountSendCode!(status?.user?.email ?? "");
      if (!mounted.current) return;
      setDeadline(Date.now() + resendWaitMs);
      setVerifyCode("");
      setVerification({ form: "code", codeSent: true });
    });

  const removePasskey = (id: string) =>
    run("delete", async () => {
      try {
        await facade.accountPasskeyDelete!(id);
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

  const cancelPasskey = () => void facade.accountPasskeyCancel?.().catch(() => undefined);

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

  const resendLink = (address: string) => (
    <Button variant="link" isDisabled={remaining > 0 || operation !== null} onPress={() => void sendCode(address, "resend")}>
      {remaining > 0 ? t("Resend code (in {0}s)", remaining) : t("Resend code")}
    </Button>
  );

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
  const showEmail = supported && !isUnconfigured && (signedOut || phase === null) && Boolean(facade.accountSendCode !== undefined && facade.accountSignIn !== undefined);
  const passkeysSupported = Boolean(facade.accountPasskeyRegister !== undefined && facade.accountPasskeyList !== undefined);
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
        isUnconfigured || !supported ? undefined : (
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
            (signedIn || statusError !== null) && !isUnconfigured && facade.accountSignOut !== undefined ? (
              <Button onPress={() => void signOut()} isDisabled={operation !== null} pending={operation === "signout"}>
                {t("Sign out")}
              </Button>
            ) : undefined
          }
        />
        {signedIn && passkeysSupported ? (
          <SettingsRow
            label={t("Passkeys")}
            description={passkeyDescription}
            control={
              development ? undefined : registering ? (
                <Button onPress={cancelPasskey}>{t("Cancel")}</Button>
              ) : verification ? undefined : (
                <Button onPress={() => void register()} isDisabled={operation !== null}>
                  {t("Add a passkey")}
                </Button>
              )
            }
          >
            {verification && !registering ? (
              <div className="account-verification" role="group" aria-label={t("Verify your identity to add a passkey.")}>
                <p>{t("Verify your identity to add a passkey.")}</p>
                {verification.form === "choose" ? (
                  <div className="account-actions">
                    {passkeys && passkeys.length > 0 ? (
                      <Button onPress={() => void register("passkey")} isDisabled={operation !== null}>
                        {t("Verify with a passkey")}
                      </Button>
                    ) : null}
                    <Button onPress={() => void sendVerificationCode()} isDisabled={operation !== null} pending={operation === "send"} pendingLabel={t("Sending code…")}>
                      {t("Send a verification code")}
                    </Button>
                  </div>
                ) : (
                  <form
                    className="account-code-form"
                    onSubmit={(event) => {
                      event.preventDefault();
                      if (verificationCodePattern.test(verifyCode)) void register("email", verifyCode);
                    }}
                  >
                    <label className="field">
                      <span>{t("Verification code")}</span>
                      <input
                        ref={verifyField}
                        inputMode="numeric"
                        autoComplete="one-time-code"
                        maxLength={6}
                        value={verifyCode}
                        onChange={(event) => setVerifyCode(event.currentTarget.value)}
                      />
                    </label>
                    <Button type="submit" variant="primary" isDisabled={!verificationCodePattern.test(verifyCode) || operation !== null}>
                      {t("Verify and add passkey")}
                    </Button>
                    {resendLink(status?.user?.email ?? "")}
                  </form>
                )}
                <Button variant="link" onPress={() => setVerification(null)}>
                  {t("Cancel")}
                </Button>
              </div>
            ) : null}
            {!development && passkeys && passkeys.length > 0 ? (
              <ul className="account-passkeys" aria-label={t("Passkeys")}>
                {passkeys.map((passkey) => (
                  <li key={passkey.id}>
                    <span>
                      {passkey.name}
                      {passkey.provider_name && passkey.provider_name !== passkey.name ? ` (${passkey.provider_name})` : ""}
                    </span>
                    <Button variant="link" onPress={() => void removePasskey(passkey.id)} isDisabled={operation !== null}>
                      {t("Remove passkey")}
                    </Button>
                  </li>
                ))}
              </ul>
            ) : null}
          </SettingsRow>
        ) : null}
        {signedOut && facade.accountPasskeySignIn !== undefined ? (
          <SettingsRow
            label={t("Sign in with a passkey")}
            description={
              operation === "passkey-signin"
                ? t("Waiting for approval in your browser…")
                : t("Use a registered passkey to sign in without an email address or code.")
            }
            control={
              operation === "passkey-signin" ? (
                <Button onPress={cancelPasskey}>{t("Cancel")}</Button>
              ) : (
                <Button variant="primary" onPress={() => void passkeySignIn()} isDisabled={operation !== null}>
                  {t("Sign in with a passkey")}
                </Button>
              )
            }
          />
        ) : null}
        {developmentEnabled ? (
          <SettingsRow
            label={t("Development account")}
            description={t("Sign in to a dedicated test account without an email code.")}
            control={
              signedOut && facade.accountDevelopmentSignIn ? (
                <Button
                  onPress={() =>
                    void run("development", async () => {
                      const reply = await facade.accountDevelopmentSignIn!();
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
        {showEmail && step === "email" ? (
          <SettingsRow label={t("Email address")} description={t("A new account will be created the first time you verify your email.")}>
            <form
              className="account-code-form"
              onSubmit={(event) => {
                event.preventDefault();
                continueWithEmail();
              }}
            >
              <input
                type="email"
                aria-label={t("Email address")}
                autoComplete="email"
                maxLength={254}
                value={email}
                onChange={(event) => setEmail(event.currentTarget.value)}
              />
              <Button type="submit" variant="primary" isDisabled={!email.trim() || operation !== null} pending={operation === "send"} pendingLabel={t("Sending code…")}>
                {t("Continue with email")}
              </Button>
            </form>
          </SettingsRow>
        ) : null}
        {showEmail && step === "code" ? (
          <SettingsRow
            label={t("Verification code")}
            description={
              <>
                {t("Enter the code sent to {0}.", sentTo)}
                <br />
                {t("You will be signed in automatically after entering all 6 digits.")}
              </>
            }
          >
            <form
              className="account-code-form"
              onSubmit={(event) => {
                event.preventDefault();
                signIn(code);
              }}
            >
              <input
                ref={codeField}
                aria-label={t("Verification code")}
                inputMode="numeric"
                autoComplete="one-time-code"
                maxLength={6}
                value={code}
                onChange={(event) => editCode(event.currentTarget.value)}
                onCompositionStart={() => {
                  composing.current = true;
                }}
                onCompositionEnd={(event) => {
                  composing.current = false;
                  editCode(event.currentTarget.value);
                }}
              />
              <Button type="submit" variant="primary" isDisabled={operation !== null} pending={operation === "signin"} pendingLabel={t("Signing in…")}>
                {t("Sign in")}
              </Button>
            </form>
            <div className="account-actions">
              <Button
                variant="link"
                isDisabled={operation !== null}
                onPress={() => {
                  setStep("email");
                  setCode("");
                }}
              >
                {t("Change email")}
              </Button>
              {resendLink(sentTo)}
            </div>
          </SettingsRow>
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
