// Account and calendar records as the views read them, and the small rules shared by the account
// panel, the account status cache and the calendar view.
import { t } from "../../i18n";
import { errorText } from "../../shared/errors";
import type { AccountStatusReply } from "../../native/wire/account";
export type { AccountUser, AccountStatusReply, DevelopmentStatus, Passkey } from "../../native/wire/account";

export interface AccountSnapshot {
  status: AccountStatusReply | null;
  error: string | null;
}

export interface CalendarConnection {
  connected: boolean;
  calendars: Array<{ id: string; name: string }>;
  selected: string[];
  error: string | null;
  recovery: "reconnect" | "select_calendars" | "retry" | null;
  last_sync_ms: number | null;
  // False only when the status says this build carries no calendar client.
  configured: boolean;
}

// The account state word: "checking" before any snapshot, "expired" for an expired session,
// "unavailable" after an error or without a status, else the status's own state.
export function accountStateOf(snapshot: AccountSnapshot | null): string {
  if (!snapshot) return "checking";
  if (snapshot.status?.state === "expired") return "expired";
  if (snapshot.error || !snapshot.status) return "unavailable";
  return snapshot.status.state;
}

// The development account is known by this address (compared in lower case).
export const developmentAccountEmail = "development@zozovezor.invalid";

export function isDevelopmentAccount(status: AccountStatusReply | null): boolean {
  return (status?.user?.email ?? "").toLowerCase() === developmentAccountEmail;
}

const errorKeys: Record<string, string> = {
  auth_development_key_required: "Development sign-in is not set up on this Mac yet.",
  auth_development_login_failed: "Development sign-in failed. Check the server, development key, and retry interval.",
  auth_access_denied: "This email address is not allowed in this environment.",
  auth_invalid_code: "The code is invalid or expired. Request a new code if needed.",
  auth_terms_recording_failed:
    "Could not record your agreement to the terms. Check your connection. If you need to sign in again, request a new verification code.",
  auth_rate_limited: "Too many attempts. Wait a minute and try again.",
  auth_keychain_error: "Could not access Keychain. Allow access and try again.",
  auth_sign_out_first: "Sign out of the existing session first.",
  auth_reauth_failed: "Verify with the account you are signed in to, or request a new code.",
  auth_passkey_cancelled: "Passkey operation cancelled. You can try again.",
  auth_passkey_timed_out: "Passkey operation timed out. Please try again.",
  auth_passkey_development_disabled: "Passkeys are unavailable for the development account.",
  auth_passkey_limit_reached: "Passkey limit reached. Remove an unused passkey.",
  auth_passkey_unsupported: "Passkeys are unavailable in this environment.",
};

// The user-facing text of an account failure: the whole error string is the code.
export function accountErrorText(error: unknown): string {
  const key = Object.hasOwn(errorKeys, errorText(error)) ? errorKeys[errorText(error)] : undefined;
  return t(key ?? "Could not confirm account status. Check your connection and try again.");
}

export const verificationCodePattern = /^[0-9]{6}$/;
export const resendWaitMs = 60_000;

export function remainingSeconds(deadline: number | null, now: number): number {
  if (deadline === null) return 0;
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

// The calendar credentials could not be read from the keychain.
export function isKeychainFailure(text: string | null | undefined): boolean {
  return Boolean(text && text.includes("Calendar keyring unavailable"));
}
