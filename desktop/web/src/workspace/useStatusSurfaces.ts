// The workspace's application status store, created once per window and started when the engine
// connection is ready; the recording-agent update (from its context) runs once at that moment.
import { useEffect, useRef, useState } from "react";
import type { Facade } from "../native/facade";
import { AppStatusStore } from "../status/appStatus";
import { useAgentUpdateContext } from "../status/agentUpdate";

export function useStatusSurfaces(facade: Facade, ready: boolean): AppStatusStore {
  const [appStatus] = useState(() => new AppStatusStore(facade));
  const agentUpdate = useAgentUpdateContext();

  useEffect(() => {
    if (!ready) return;
    // The account status cache feeds the store: each snapshot's stored state and the error of a failed read.
    const observe = () => {
      const snapshot = facade.accountSnapshot?.();
      appStatus.observeAccount(snapshot ? { status: snapshot.status?.state ?? null, error: snapshot.error } : { status: facade.accountState(), error: null });
    };
    if (facade.accountState() !== null) observe();
    const unsubscribe = facade.subscribeAccountStatus(observe);
    const stop = appStatus.start();
    return () => {
      stop();
      unsubscribe();
    };
  }, [appStatus, facade, ready]);

  // Reconciling the recorder with this app runs once, when the connection first becomes ready.
  const reconciled = useRef(false);
  const reconcile = agentUpdate?.reconcile;
  useEffect(() => {
    if (!ready || reconciled.current || !reconcile) return;
    reconciled.current = true;
    void reconcile(false);
  }, [ready, reconcile]);

  return appStatus;
}
