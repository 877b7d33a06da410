// The settings dialog's Calendar page: the calendar connection view.
import { CalendarView } from "../account/CalendarView";
import type { SettingsPageProps } from "../types";

export function CalendarPage({ active, setBusy }: SettingsPageProps) {
  return <CalendarView active={active} setBusy={setBusy} />;
}
