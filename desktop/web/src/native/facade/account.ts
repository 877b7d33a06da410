// Account sign-in, passkey and calendar credential commands of the account and calendar views.
// (`accountStatus` and the calendar status and operation commands live with the status surfaces.)
import { invoke } from "../contract";
import type { AccountStatusReply, DevelopmentStatus, Passkey } from "../wire/account";

export interface AccountMethods {
  accountDevelopmentStatus(): Promise<DevelopmentStatus>;
  accountSendCode(email: string): Promise<void>;
  accountSignIn(email: string, code: string): Promise<AccountStatusReply>;
  accountPasskeySignIn(): Promise<AccountStatusReply>;
  accountPasskeyRegister(reauth?: "passkey" | "email", otp?: string): Promise<void>;
  accountPasskeyCancel(): Promise<void>;
  accountPasskeyList(): Promise<Passkey[]>;
  accountPasskeyDelete(id: string): Promise<void>;
  accountDevelopmentSignIn(): Promise<AccountStatusReply>;
  accountSignOut(): Promise<AccountStatusReply>;
  calendarCredentialAccess(): Promise<boolean>;
}

export const methods: AccountMethods = {
  accountDevelopmentStatus: () => invoke("account_development_status"),
  accountSendCode: (email) => invoke("account_send_code", { email }),
  accountSignIn: (email, code) => invoke("account_sign_in", { email, code }),
  accountPasskeySignIn: () => invoke("account_passkey_sign_in"),
  // `otp` goes only with an e-mail re-authentication.
  accountPasskeyRegister: (reauth, otp) =>
    invoke("account_passkey_register", reauth === undefined ? {} : reauth === "email" ? { reauth, otp } : { reauth }),
  accountPasskeyCancel: () => invoke("account_passkey_cancel"),
  accountPasskeyList: () => invoke("account_passkey_list"),
  accountPasskeyDelete: (id) => invoke("account_passkey_delete", { id }),
  accountDevelopmentSignIn: () => invoke("account_development_sign_in"),
  accountSignOut: () => invoke("account_sign_out"),
  calendarCredentialAccess: () => invoke("calendar_credential_access"),
};
