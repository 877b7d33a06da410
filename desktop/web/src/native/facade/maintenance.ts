// Upkeep commands: application updates, the About window, the engine's setup check, run logs and the
// shell-command registration.
import { invoke } from "../bridge";
import type { Facade } from "../facade";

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

declare module "../facade" {
  interface Facade {
    appUpdateStatus?(): Promise<UpdateStatus>;
    checkAppUpdate?(): Promise<UpdateStatus>;
    downloadAppUpdate?(): Promise<UpdateStatus>;
    cancelAppUpdate?(): Promise<void>;
    applyAppUpdate?(): Promise<void>;
    saveUpdateCredentials?(username: string, password: string): Promise<void>;
    showUpdateWindow?(): Promise<void>;
    closeAbout?(): Promise<void>;
    doctor?(fix: boolean): Promise<DoctorReport>;
    jobLog?(id: string): Promise<string>;
    cliIntegration?(): Promise<CliIntegration>;
    changeCliRegistration?(destination: CliDestination, remove: boolean): Promise<CliIntegration>;
    openCliManual?(): Promise<void>;
  }
}

export const methods: Partial<Facade> = {
  appUpdateStatus: () => invoke("app_update_status"),
  checkAppUpdate: () => invoke("check_app_update"),
  downloadAppUpdate: () => invoke("download_app_update"),
  cancelAppUpdate: () => invoke("cancel_app_update"),
  applyAppUpdate: () => invoke("apply_app_update"),
  saveUpdateCredentials: (username, password) => invoke("save_update_credentials", { username, password }),
  showUpdateWindow: () => invoke("show_update_window"),
  closeAbout: () => invoke("close_about"),
  doctor: (fix) => invoke("doctor", { fix }),
  jobLog: (id) => invoke("job_log", { id }),
  cliIntegration: () => invoke("cli_integration"),
  changeCliRegistration: (destination, remove) => invoke("change_cli_registration", { destination, remove }),
  openCliManual: () => invoke("open_cli_manual"),
};
