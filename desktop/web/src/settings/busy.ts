// The settings dialog's busy flag, reachable from sections nested inside other pages' content.
import { createContext, useContext } from "react";

export interface SettingsBusy {
  // A running change marks the whole dialog busy; navigation and closing wait for it.
  setBusy(busy: boolean): void;
}

export const SettingsBusyContext = createContext<SettingsBusy>({ setBusy: () => undefined });

export function useSettingsBusy(): SettingsBusy {
  return useContext(SettingsBusyContext);
}
