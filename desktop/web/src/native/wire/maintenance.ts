// What the upkeep commands answer: application updates, the setup check, the shell-command registration.

export interface UpdateStatus {
  state: string;
  version?: string | null;
  notes?: string | null;
  received?: number | null;
  total?: number | null;
  error?: string | null;
}

export interface DoctorReport {
  exit_code: number | null;
  stdout: string;
  stderr: string;
}

export type CliDestination = "system" | "user";

export interface CliRegistration {
  state: "missing" | "registered" | "stale" | "conflict" | string;
  path: string;
  target: string | null;
  can_remove: boolean;
}

export interface CliIntegration {
  available: boolean;
  isolated: boolean;
  launcher: string;
  system: CliRegistration;
  user: CliRegistration;
}
