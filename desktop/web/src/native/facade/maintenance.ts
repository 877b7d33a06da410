// Upkeep commands: application updates, the About window, the engine's setup check, run logs and the
// shell-command registration.
import { invoke } from "../contract";
import type { UpdateStatus, DoctorReport, CliDestination, CliIntegration } from "../wire/maintenance";
export type { UpdateStatus, DoctorReport, CliDestination, CliRegistration, CliIntegration } from "../wire/maintenance";

export interface MaintenanceMethods {
  appUpdateStatus(): Promise<UpdateStatus>;
  checkAppUpdate(): Promise<UpdateStatus>;
  downloadAppUpdate(): Promise<UpdateStatus>;
  cancelAppUpdate(): Promise<void>;
  applyAppUpdate(): Promise<void>;
  saveUpdateCredentials(username: string, password: string): Promise<void>;
  showUpdateWindow(): Promise<void>;
  closeAbout(): Promise<void>;
  doctor(fix: boolean): Promise<DoctorReport>;
  jobLog(id: string): Promise<string>;
  cliIntegration(): Promise<CliIntegration>;
  changeCliRegistration(destination: CliDestination, remove: boolean): Promise<CliIntegration>;
  openCliManual(): Promise<void>;
}

export const methods: MaintenanceMethods = {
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
