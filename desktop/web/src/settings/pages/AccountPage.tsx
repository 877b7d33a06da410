// The settings dialog's Account page: the account panel, with the developer connection settings in
// its details when the connection is ready and managed.
import { DeveloperSettings } from "../DeveloperSettings";
import { AccountPanel } from "../account/AccountPanel";
import type { SettingsPageProps } from "../types";

export function AccountPage({ connection, ready, active, setBusy }: SettingsPageProps) {
  const managed = Boolean(connection?.managed);
  return <AccountPanel active={active} setBusy={setBusy} details={ready && managed ? <DeveloperSettings ready managed /> : undefined} />;
}
