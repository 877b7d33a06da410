// The account panel's state apart from its view: the account status (read on opening and followed
// through the shared cache), the one operation that runs at a time, and the signed-in user's passkeys.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { useFacade } from "../../native/FacadeContext";
import { errorText } from "../../shared/errors";
import { accountErrorText, remainingSeconds, type AccountStatusReply, type Passkey } from "./model";

export type Operation = "refresh" | "send" | "resend" | "signin" | "signout" | "passkey-signin" | "passkey-register" | "delete" | "development";
export const passkeyOperations: ReadonlySet<Operation> = new Set(["passkey-signin", "passkey-register"]);


// Seconds left of a resend wait, refreshed every second and when the window comes back.
export function useRemaining(deadline: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (deadline === null) return;
    const tick = () => setNow(Date.now());
    tick();
    const timer = window.setInterval(tick, 1000);
    window.addEventListener("focus", tick);
    document.addEventListener("visibilitychange", tick);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tick);
      document.removeEventListener("visibilitychange", tick);
    };
  }, [deadline]);
  return remainingSeconds(deadline, now);
}

// The status: read on opening together with the development flag, then followed through the shared
// cache when there is one. Closing ends a passkey flow that waits in the browser.
export function useAccountStatus(mounted: MutableRefObject<boolean>) {
  const facade = useFacade();
  const [status, setStatus] = useState<AccountStatusReply | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [developmentEnabled, setDevelopmentEnabled] = useState(false);

  const take = useCallback((reply: AccountStatusReply) => {
    if (!mounted.current) return;
    setStatus(reply);
    setStatusError(null);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const read = useCallback(async () => {
    const reply = await (facade.accountStatus as unknown as () => Promise<AccountStatusReply>)();
    take(reply);
  }, [facade, take]);

  useEffect(() => {
    let live = true;
    setLoading(true);
    read()
      .catch((error: unknown) => live && setStatusError(errorText(error)))
      .finally(() => live && setLoading(false));
    facade.accountDevelopmentStatus().then(
      (reply) => live && setDevelopmentEnabled(Boolean(reply?.enabled)),
      () => undefined,
    );
    const unsubscribe = facade.subscribeAccount?.((snapshot) => {
      if (!live) return;
      if (snapshot.status) setStatus(snapshot.status);
      setStatusError(snapshot.error);
    });
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, [facade, read]);

  useEffect(() => () => void facade.accountPasskeyCancel().catch(() => undefined), [facade]);

  return { status, statusError, setStatusError, loading, developmentEnabled, take, read };
}

// One operation at a time: its kind, and the failure or result it left. Operations other than the
// passkey flows mark the surrounding page busy.
export function useAccountOperation(mounted: MutableRefObject<boolean>, setBusy: ((busy: boolean) => void) | undefined) {
  const [operation, setOperation] = useState<Operation | null>(null);
  const running = useRef<Operation | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const run = useCallback(
    async (kind: Operation, work: () => Promise<void>) => {
      if (running.current) return;
      running.current = kind;
      const passkey = passkeyOperations.has(kind);
      setOperation(kind);
      setFailure(null);
      setResult(null);
      if (!passkey) setBusy?.(true);
      try {
        await work();
      } catch (error) {
        if (mounted.current) setFailure(accountErrorText(error));
      } finally {
        running.current = null;
        if (!passkey) setBusy?.(false);
        if (mounted.current) setOperation(null);
      }
    },
    [setBusy], // eslint-disable-line react-hooks/exhaustive-deps
  );
  return { operation, running, failure, result, setResult, run };
}

// The passkey list follows the signed-in user and the development flag.
export function usePasskeys(mounted: MutableRefObject<boolean>, signedIn: boolean, development: boolean, userId: string | null) {
  const facade = useFacade();
  const [passkeys, setPasskeys] = useState<Passkey[] | null>(null);
  const loadPasskeys = useCallback(() => {
    if (!signedIn || development) {
      setPasskeys(null);
      return;
    }
    facade.accountPasskeyList().then(
      (list) => mounted.current && setPasskeys(Array.isArray(list) ? list : null),
      () => mounted.current && setPasskeys(null),
    );
  }, [facade, signedIn, development]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => loadPasskeys(), [loadPasskeys, userId]);
  return { passkeys, loadPasskeys };
}
