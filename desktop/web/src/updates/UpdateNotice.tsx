// The workspace's update status: inside the desktop it polls the updater every second, asks for a
// check 5 s after start and then hourly, and shows a notice button while an update needs the user.
import { createContext, useContext, useEffect } from "react";
import { useLanguage } from "../i18n";
import { nativeBridgePresent } from "../native/bridge";
import { useFacade } from "../native/FacadeContext";
import type { UpdateStatus } from "../native/facade/maintenance";
import { useUpdateStatusPolling } from "./UpdatesView";
import { updateNotice } from "./model";

export const firstCheckDelay = 5000;
export const checkInterval = 3_600_000;

export const UpdateStatusContext = createContext<UpdateStatus | null>(null);

export function useWorkspaceUpdateStatus(): UpdateStatus | null {
  const facade = useFacade();
  const inDesktop = nativeBridgePresent();
  const [status] = useUpdateStatusPolling(inDesktop);
  useEffect(() => {
    if (!inDesktop) return;
    const check = () => void facade.checkAppUpdate().catch(() => undefined);
    let hourly: number | undefined;
    const first = window.setTimeout(() => {
      check();
      hourly = window.setInterval(check, checkInterval);
    }, firstCheckDelay);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(hourly);
    };
  }, [facade, inDesktop]);
  return status;
}

// The icon button beside the settings button (and the brand line while the sidebar is hidden).
export function UpdateIndicator() {
  useLanguage();
  const facade = useFacade();
  const status = useContext(UpdateStatusContext);
  const notice = updateNotice(status?.state);
  if (!notice) return null;
  return (
    <button
      type="button"
      className="button update-indicator"
      data-variant="icon"
      data-warning={notice.warning || undefined}
      aria-label={notice.label}
      title={notice.label}
      onClick={() => void facade.showUpdateWindow().catch(() => undefined)}
    >
      <span aria-hidden="true">{notice.warning ? "⚠" : "↓"}</span>
    </button>
  );
}
