// The connection record: the reply of `connection`, or null until loaded.
import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import type { Connection } from "../native/facade";
import { useFacade } from "../native/FacadeContext";
import { useLatestRequest } from "./useLatestRequest";

interface ConnectionState {
  connection: Connection | null;
  error: string | null;
  reload(): void;
  setConnection(next: Connection): void;
}

const ConnectionContext = createContext<ConnectionState>({
  connection: null,
  error: null,
  reload: () => undefined,
  setConnection: () => undefined,
});

export function ConnectionProvider({ children }: { children: ReactNode }) {
  const facade = useFacade();
  const [connection, setConnection] = useState<Connection | null>(null);
  const [error, setError] = useState<string | null>(null);
  const request = useLatestRequest();

  const reload = useCallback(() => {
    const mine = request.begin();
    facade.connection().then(
      (reply) => {
        if (!mine()) return;
        setConnection(reply);
        setError(null);
      },
      (failure: unknown) => {
        if (mine()) setError(String(failure));
      },
    );
  }, [facade]);

  useEffect(() => {
    reload();
    return () => {
      request.drop();
    };
  }, [reload]);

  const set = useCallback((next: Connection) => {
    request.drop();
    setConnection(next);
  }, []);

  return (
    <ConnectionContext.Provider value={{ connection, error, reload, setConnection: set }}>
      {children}
    </ConnectionContext.Provider>
  );
}

export function useConnection(): ConnectionState {
  return useContext(ConnectionContext);
}
