// What the account commands answer.

export interface AccountUser {
  id: string;
  email: string;
}

// The reply of `account_status` and of every sign-in and sign-out command.
export interface AccountStatusReply {
  state: "signed_in" | "signed_out" | "expired" | "unconfigured" | string;
  user: AccountUser | null;
  environment: string;
  revocation_pending?: boolean;
}

export interface DevelopmentStatus {
  enabled: boolean;
}

export interface Passkey {
  id: string;
  name: string;
  provider_name?: string | null;
}
