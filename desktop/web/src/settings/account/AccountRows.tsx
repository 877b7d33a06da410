// Rows of the account panel: passkey management (with the identity check a new passkey may need),
// passkey sign-in, and e-mail code sign-in.
import type { ReactNode, RefObject } from "react";
import { t, useLanguage } from "../../i18n";
import { Button } from "../../components/Button";
import { SettingsRow } from "../../components/Layout";
import { verificationCodePattern, type Passkey } from "./model";
import type { Operation } from "./useAccount";

export type Verification = { form: "choose" | "code"; codeSent: boolean };

export function ResendLink(p: { remaining: number; operation: Operation | null; onResend(): void }) {
  useLanguage();
  return (
    <Button variant="link" isDisabled={p.remaining > 0 || p.operation !== null} onPress={p.onResend}>
      {p.remaining > 0 ? t("Resend code (in {0}s)", p.remaining) : t("Resend code")}
    </Button>
  );
}

export function PasskeysRow(p: {
  description: string;
  development: boolean;
  registering: boolean;
  operation: Operation | null;
  passkeys: Passkey[] | null;
  verification: Verification | null;
  onCloseVerification(): void;
  verifyCode: string;
  setVerifyCode(code: string): void;
  verifyField: RefObject<HTMLInputElement | null>;
  resendLink: ReactNode;
  onRegister(reauth?: "passkey" | "email", otp?: string): void;
  onCancelPasskey(): void;
  onSendVerificationCode(): void;
  onRemove(id: string): void;
}) {
  useLanguage();
  const { development, registering, operation, passkeys, verification, verifyCode } = p;
  return (
    <SettingsRow
      label={t("Passkeys")}
      description={p.description}
      control={
        development ? undefined : registering ? (
          <Button onPress={p.onCancelPasskey}>{t("Cancel")}</Button>
        ) : verification ? undefined : (
          <Button onPress={() => p.onRegister()} isDisabled={operation !== null}>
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
                <Button onPress={() => p.onRegister("passkey")} isDisabled={operation !== null}>
                  {t("Verify with a passkey")}
                </Button>
              ) : null}
              <Button onPress={p.onSendVerificationCode} isDisabled={operation !== null} pending={operation === "send"} pendingLabel={t("Sending code…")}>
                {t("Send a verification code")}
              </Button>
            </div>
          ) : (
            <form
              className="account-code-form"
              onSubmit={(event) => {
                event.preventDefault();
                if (verificationCodePattern.test(verifyCode)) p.onRegister("email", verifyCode);
              }}
            >
              <label className="field">
                <span>{t("Verification code")}</span>
                <input
                  ref={p.verifyField}
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  maxLength={6}
                  value={verifyCode}
                  onChange={(event) => p.setVerifyCode(event.currentTarget.value)}
                />
              </label>
              <Button type="submit" variant="primary" isDisabled={!verificationCodePattern.test(verifyCode) || operation !== null}>
                {t("Verify and add passkey")}
              </Button>
              {p.resendLink}
            </form>
          )}
          <Button variant="link" onPress={p.onCloseVerification}>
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
              <Button variant="link" onPress={() => p.onRemove(passkey.id)} isDisabled={operation !== null}>
                {t("Remove passkey")}
              </Button>
            </li>
          ))}
        </ul>
      ) : null}
    </SettingsRow>
  );
}

export function PasskeySignInRow(p: { operation: Operation | null; onSignIn(): void; onCancel(): void }) {
  useLanguage();
  const waiting = p.operation === "passkey-signin";
  return (
    <SettingsRow
      label={t("Sign in with a passkey")}
      description={waiting ? t("Waiting for approval in your browser…") : t("Use a registered passkey to sign in without an email address or code.")}
      control={
        waiting ? (
          <Button onPress={p.onCancel}>{t("Cancel")}</Button>
        ) : (
          <Button variant="primary" onPress={p.onSignIn} isDisabled={p.operation !== null}>
            {t("Sign in with a passkey")}
          </Button>
        )
      }
    />
  );
}

export function EmailRow(p: { email: string; setEmail(email: string): void; operation: Operation | null; onContinue(): void }) {
  useLanguage();
  return (
    <SettingsRow label={t("Email address")} description={t("A new account will be created the first time you verify your email.")}>
      <form
        className="account-code-form"
        onSubmit={(event) => {
          event.preventDefault();
          p.onContinue();
        }}
      >
        <input
          type="email"
          aria-label={t("Email address")}
          autoComplete="email"
          maxLength={254}
          value={p.email}
          onChange={(event) => p.setEmail(event.currentTarget.value)}
        />
        <Button type="submit" variant="primary" isDisabled={!p.email.trim() || p.operation !== null} pending={p.operation === "send"} pendingLabel={t("Sending code…")}>
          {t("Continue with email")}
        </Button>
      </form>
    </SettingsRow>
  );
}

// The code step: six digits sign in on their own once complete (not while an input method composes).
export function CodeRow(p: {
  sentTo: string;
  code: string;
  codeField: RefObject<HTMLInputElement | null>;
  composing: { current: boolean };
  operation: Operation | null;
  onEdit(code: string): void;
  onSubmit(): void;
  onChangeEmail(): void;
  resendLink: ReactNode;
}) {
  useLanguage();
  const { operation } = p;
  return (
    <SettingsRow
      label={t("Verification code")}
      description={
        <>
          {t("Enter the code sent to {0}.", p.sentTo)}
          <br />
          {t("You will be signed in automatically after entering all 6 digits.")}
        </>
      }
    >
      <form
        className="account-code-form"
        onSubmit={(event) => {
          event.preventDefault();
          p.onSubmit();
        }}
      >
        <input
          ref={p.codeField}
          aria-label={t("Verification code")}
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={6}
          value={p.code}
          onChange={(event) => p.onEdit(event.currentTarget.value)}
          onCompositionStart={() => {
            p.composing.current = true;
          }}
          onCompositionEnd={(event) => {
            p.composing.current = false;
            p.onEdit(event.currentTarget.value);
          }}
        />
        <Button type="submit" variant="primary" isDisabled={operation !== null} pending={operation === "signin"} pendingLabel={t("Signing in…")}>
          {t("Sign in")}
        </Button>
      </form>
      <div className="account-actions">
        <Button variant="link" isDisabled={operation !== null} onPress={p.onChangeEmail}>
          {t("Change email")}
        </Button>
        {p.resendLink}
      </div>
    </SettingsRow>
  );
}
