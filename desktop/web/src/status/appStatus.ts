// The application status store: which account and calendar problems need the user's attention.
// Single failed checks never raise a problem; only repeated failures or a long-lasting error do.
import type { Facade } from "../native/facade";
import { errorText } from "../shared/errors";
import { shareRecorderStatus } from "./recorderStatus";
import type { CalendarStatus } from "../native/wire/status";
export type { AccountStatus, CalendarStatus } from "../native/wire/status";

export type ProblemId = "account" | "calendar";
export type ProblemAction = "account" | "retry" | "reconnect" | "calendars";
export type ProblemReason = "expired" | "unavailable" | "reconnect" | "selection";
export interface Problem {
  id: ProblemId;
  action: ProblemAction;
  reason: ProblemReason;
}

export interface AppStatusSnapshot {
  problems: Problem[];
  account: string;
  calendar: string;
  checking: boolean;
  waiting: boolean;
  busy: boolean;
}

// What the store has seen; `derive` turns it into the snapshot.
export interface AppStatusFacts {
  account: { status: string | null; error: string | null } | null;
  accountErrors: number;
  lastKnownAccount: string | null;
  calendar: CalendarStatus | null;
  calendarFailures: number;
  retryableSince: number | null;
  busy: boolean;
}

export const retryableLimit = 60_000;
export const calendarCheckInterval = 60_000;
const accountStates = ["checking", "unconfigured", "expired", "unavailable", "signed_in", "signed_out"];

export function isRetryable(status: CalendarStatus | null): boolean {
  if (!status) return false;
  if (status.recovery === "reconnect" || status.recovery === "select_calendars") return false;
  return Boolean(status.error) || status.recovery === "retry";
}

function hasSelection(status: CalendarStatus | null): boolean {
  return (status?.selected?.length ?? 0) > 0;
}

export function derive(facts: AppStatusFacts, now: number): AppStatusSnapshot {
  const problems: Problem[] = [];
  const accountStatus = facts.account?.status ?? null;
  if (accountStatus === "expired") problems.push({ id: "account", action: "account", reason: "expired" });
  else if (facts.accountErrors >= 2 && (facts.lastKnownAccount === "signed_in" || facts.lastKnownAccount === "expired")) {
    problems.push({ id: "account", action: "retry", reason: "unavailable" });
  }
  const calendar = facts.calendar;
  const selected = hasSelection(calendar);
  let calendarProblem: Problem | null = null;
  if (selected && calendar) {
    if (calendar.recovery === "reconnect" || !calendar.connected) calendarProblem = { id: "calendar", action: "reconnect", reason: "reconnect" };
    else if (calendar.recovery === "select_calendars") calendarProblem = { id: "calendar", action: "calendars", reason: "selection" };
    else if (facts.calendarFailures >= 2 || (facts.retryableSince !== null && now - facts.retryableSince >= retryableLimit)) {
      calendarProblem = { id: "calendar", action: "retry", reason: "unavailable" };
    }
  }
  if (calendarProblem) problems.push(calendarProblem);

  let account: string;
  if (!facts.account || accountStatus === null) account = facts.lastKnownAccount ?? "checking";
  else account = accountStates.includes(accountStatus) ? accountStatus : "signed_out";

  const retryableActive = facts.retryableSince !== null;
  let calendarField: string;
  if (!calendar) calendarField = facts.calendarFailures > 0 ? "unavailable" : "checking";
  else if (!selected) calendarField = "unused";
  else if (calendarProblem) calendarField = calendarProblem.reason;
  else if (facts.calendarFailures > 0 || retryableActive) calendarField = "waiting";
  else calendarField = "ready";

  const checking = (!facts.account || !calendar) && facts.calendarFailures === 0;
  const accountWaiting =
    Boolean(facts.account?.error) && (facts.account?.status == null || facts.account.status === "signed_in" || facts.account.status === "expired");
  const calendarWaiting = facts.calendarFailures > 0 && (!calendar || hasSelection(calendar));
  const waiting = accountWaiting || calendarWaiting || (selected && retryableActive);
  return { problems, account, calendar: calendarField, checking, waiting, busy: facts.busy };
}

const disconnected: CalendarStatus = { connected: false, selected: [], calendars: [], error: null, recovery: null, last_sync: null, configured: true };

export class AppStatusStore {
  private facts: AppStatusFacts;
  private current: AppStatusSnapshot;
  private listeners = new Set<() => void>();
  private generation = 0;
  private busyCount = 0;
  private calendarQuery: Promise<void> | null = null;
  private expiry: ReturnType<typeof setTimeout> | undefined;
  readonly backend: Facade;

  constructor(private facade: Facade) {
    this.facts = {
      account: null,
      accountErrors: 0,
      lastKnownAccount: null,
      calendar: null,
      calendarFailures: 0,
      retryableSince: null,
      busy: false,
    };
    this.current = derive(this.facts, Date.now());
    const wrap = <A extends unknown[]>(operation: (...args: A) => Promise<CalendarStatus | null | void>, after?: CalendarStatus) =>
      (...args: A) => this.calendarOperation(() => operation(...args), after);
    this.backend = {
      ...facade,
      calendarStatus: () => this.queryCalendar().then(() => this.facts.calendar ?? disconnected),
      calendarConnect: wrap(facade.calendarConnect),
      calendarSync: wrap(facade.calendarSync),
      calendarConfigure: wrap(facade.calendarConfigure),
      calendarDisconnect: wrap(facade.calendarDisconnect, disconnected) as unknown as Facade["calendarDisconnect"],
    } as Facade;
    shareRecorderStatus(this.backend, facade);
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  snapshot = () => this.current;

  private update(patch: Partial<AppStatusFacts>): void {
    this.facts = { ...this.facts, ...patch, busy: this.busyCount > 0 };
    const now = Date.now();
    this.current = derive(this.facts, now);
    clearTimeout(this.expiry);
    // A retryable error becomes a problem once it has lasted long enough.
    if (this.facts.retryableSince !== null && now - this.facts.retryableSince < retryableLimit) {
      this.expiry = setTimeout(() => this.update({}), retryableLimit - (now - this.facts.retryableSince) + 5);
    }
    for (const listener of [...this.listeners]) listener();
  }

  observeAccount({ status, error }: { status: string | null; error: string | null }): void {
    const errors = error ? this.facts.accountErrors + 1 : 0;
    const lastKnownAccount = status ?? this.facts.lastKnownAccount;
    this.update({ account: { status, error }, accountErrors: errors, lastKnownAccount });
  }

  private takeCalendar(status: CalendarStatus): void {
    const retryableSince = isRetryable(status) ? (this.facts.retryableSince ?? Date.now()) : null;
    this.update({ calendar: status, calendarFailures: 0, retryableSince });
  }

  private queryCalendar(): Promise<void> {
    if (this.calendarQuery) return this.calendarQuery;
    const generation = this.generation;
    const query = this.facade.calendarStatus().then(
      (status) => {
        if (generation === this.generation) this.takeCalendar(status);
      },
      () => {
        if (generation === this.generation) this.update({ calendarFailures: this.facts.calendarFailures + 1 });
      },
    );
    this.calendarQuery = query.finally(() => {
      this.calendarQuery = null;
    });
    return this.calendarQuery;
  }

  private async queryAccount(): Promise<void> {
    try {
      const reply = await this.facade.accountStatus();
      this.observeAccount({ status: reply?.state ?? null, error: null });
    } catch (failure) {
      this.observeAccount({ status: this.facts.account?.status ?? null, error: errorText(failure) });
    }
  }

  private async calendarOperation(work: () => Promise<CalendarStatus | null | void>, after?: CalendarStatus): Promise<CalendarStatus> {
    this.generation++;
    this.busyCount++;
    this.update({});
    try {
      const reply = await work();
      let status = after ?? (reply || null);
      if (!status) status = await this.facade.calendarStatus();
      if (status) this.takeCalendar(status);
      return status ?? disconnected;
    } finally {
      this.busyCount--;
      this.update({});
    }
  }

  async check(includeAccount = true): Promise<void> {
    if (this.busyCount > 0) return;
    await Promise.all([includeAccount ? this.queryAccount() : Promise.resolve(), this.queryCalendar()]);
  }

  async recover(problem: Problem): Promise<void> {
    if (this.busyCount > 0) return;
    if (problem.id === "account") {
      this.busyCount++;
      this.update({});
      try {
        await this.queryAccount();
      } finally {
        this.busyCount--;
        this.update({});
      }
      return;
    }
    if (problem.action === "reconnect") await this.backend.calendarConnect();
    else await this.backend.calendarSync();
  }

  // Calendar-only checks every minute while the document is visible, on focus and when back online.
  start(): () => void {
    const calendarCheck = () => void this.check(false);
    calendarCheck();
    const timer = window.setInterval(() => {
      if (!document.hidden) calendarCheck();
    }, calendarCheckInterval);
    window.addEventListener("focus", calendarCheck);
    window.addEventListener("online", calendarCheck);
    return () => {
      window.clearInterval(timer);
      clearTimeout(this.expiry);
      window.removeEventListener("focus", calendarCheck);
      window.removeEventListener("online", calendarCheck);
    };
  }
}
