// The account status cache: one shared view of the account for the whole workspace. It answers
// `accountStatus` from a query already in flight, keeps replies that a sign-in or sign-out overtook
// from undoing it, backs off after a failure and asks again only when its last good reply is old.
import type { Unlisten } from "../../native/bridge";
import type { Facade } from "../../native/facade";
import type { Access } from "../../shared/access";
import { errorText } from "../../shared/errors";
import { accountStateOf, type AccountSnapshot, type AccountStatusReply } from "./model";

export const reusePeriod = 21_600_000;
export const failureBackoff = 60_000;
export const checkInterval = 60_000;

type SnapshotListener = (snapshot: AccountSnapshot) => void;

declare module "../../native/facade" {
  interface Facade {
    // Present once the facade is wrapped by the account status cache.
    subscribeAccount?(listener: SnapshotListener, options?: { emitCurrent?: boolean }): Unlisten;
    accountSnapshot?(): AccountSnapshot | null;
    checkAccount?(): void;
  }
}

export class AccountStatusCache {
  private snapshot: AccountSnapshot | null = null;
  private lastGood: number | null = null;
  private backoffUntil = 0;
  private inFlight: Promise<AccountStatusReply> | null = null;
  private generation = 0;
  private running = 0;
  private loginRefreshDone = false;
  private listeners = new Set<SnapshotListener>();

  constructor(
    private readonly facade: Facade,
    private readonly now: () => number = Date.now,
  ) {}

  current(): AccountSnapshot | null {
    return this.snapshot;
  }

  state(): string {
    return accountStateOf(this.snapshot);
  }

  subscribe(listener: SnapshotListener, { emitCurrent = true }: { emitCurrent?: boolean } = {}): Unlisten {
    this.listeners.add(listener);
    if (emitCurrent && this.snapshot) listener(this.snapshot);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private publish(next: AccountSnapshot): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener(next);
  }

  accountStatus(): Promise<AccountStatusReply> {
    if (this.inFlight) return this.inFlight;
    const read = this.facade.accountStatus as unknown as (() => Promise<AccountStatusReply>) | undefined;
    if (!read) return Promise.reject("The account is unavailable.");
    const started = this.generation;
    const overtaken = () => this.running > 0 || started !== this.generation;
    const query = read().then(
      (reply) => {
        if (overtaken()) return this.snapshot?.status ?? reply;
        // An expired session stays visible as expired until the user signs in again.
        const stored = reply.state === "signed_out" && this.snapshot?.status?.state === "expired" ? { ...reply, state: "expired" } : reply;
        this.lastGood = this.now();
        this.publish({ status: stored, error: null });
        return stored;
      },
      (failure: unknown) => {
        if (!overtaken()) {
          this.lastGood = null;
          this.backoffUntil = this.now() + failureBackoff;
          this.publish({ status: this.snapshot?.status ?? null, error: errorText(failure) });
        }
        throw failure;
      },
    );
    this.inFlight = query.finally(() => {
      this.inFlight = null;
    });
    return this.inFlight;
  }

  // Sign-in and sign-out: counted as running, overtaking any read, and their reply becomes the snapshot.
  async operation(work: () => Promise<AccountStatusReply>): Promise<AccountStatusReply> {
    this.running++;
    this.generation++;
    try {
      const reply = await work();
      this.lastGood = this.now();
      this.publish({ status: reply, error: null });
      return reply;
    } finally {
      this.running--;
      this.generation++;
    }
  }

  // A "login_required" readiness reply refreshes the account once; a cloud "ready" re-arms that.
  observeReadiness(reply: Access): void {
    if (reply?.state === "login_required") {
      const state = this.snapshot?.status?.state;
      if (this.loginRefreshDone || state === "expired" || state === "signed_out") return;
      this.loginRefreshDone = true;
      this.accountStatus().catch(() => undefined);
    } else if (reply?.state === "ready" && reply.location !== "local") {
      this.loginRefreshDone = false;
    }
  }

  check(): void {
    if (this.inFlight || this.running > 0) return;
    const now = this.now();
    if (now < this.backoffUntil) return;
    if (this.lastGood !== null && now - this.lastGood < reusePeriod) return;
    this.accountStatus().catch(() => undefined);
  }
}

// Replaces the account methods of `facade` with the cache's: shared status reads, tracked sign-in
// and sign-out, readiness replies that may refresh the account, and the subscriptions.
export function withAccountStatusCache(facade: Facade, cache = new AccountStatusCache(facade)): Facade {
  const tracked =
    <A extends unknown[]>(method: (...args: A) => Promise<AccountStatusReply>) =>
    (...args: A) =>
      cache.operation(() => method(...args));
  const readiness =
    <A extends unknown[], R extends Access>(method: (...args: A) => Promise<R>) =>
    async (...args: A) => {
      const reply = await method(...args);
      cache.observeReadiness(reply);
      return reply;
    };
  return {
    ...facade,
    accountStatus: (() => cache.accountStatus()) as unknown as Facade["accountStatus"],
    accountSignIn: tracked(facade.accountSignIn),
    accountPasskeySignIn: tracked(facade.accountPasskeySignIn),
    accountDevelopmentSignIn: tracked(facade.accountDevelopmentSignIn),
    accountSignOut: tracked(facade.accountSignOut),
    operationReadiness: readiness(facade.operationReadiness),
    transcriptionReadiness: readiness(facade.transcriptionReadiness),
    subscribeAccount: (listener, options) => cache.subscribe(listener, options),
    accountSnapshot: () => cache.current(),
    checkAccount: () => cache.check(),
    accountState: () => (cache.current() ? cache.state() : null),
    subscribeAccountStatus: (listener) => cache.subscribe(() => listener(), { emitCurrent: false }),
  };
}

// Checks when the workspace starts, every minute while visible, and whenever the user comes back
// (focus, visibility, pointer or key), so a long absence ends with a fresh status.
export function startAccountChecks(facade: Facade): () => void {
  const check = facade.checkAccount;
  if (!check) return () => undefined;
  check();
  const timer = window.setInterval(() => {
    if (!document.hidden) check();
  }, checkInterval);
  const events = ["focus", "pointerdown", "keydown"] as const;
  for (const name of events) window.addEventListener(name, check, true);
  document.addEventListener("visibilitychange", check);
  return () => {
    window.clearInterval(timer);
    for (const name of events) window.removeEventListener(name, check, true);
    document.removeEventListener("visibilitychange", check);
  };
}
