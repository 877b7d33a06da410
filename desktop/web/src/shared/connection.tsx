// The connection record: the reply of `connection`, or null until loaded.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import type { Connection } from "../native/facade";
import { useFacade } from "../native/FacadeContext";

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
  const request = useRef(0);

  const reload = useCallback(() => {
    if (!facade.connection) return;
    const mine = ++request.current;
    facade.connection().then(
      (reply) => {
        if (mine !== request.current) return;
        setConnection(reply);
        setError(null);
      },
      (failure: unknown) => {
        if (mine === request.current) setError(String(failure));
      },
    );
  }, [facade]);

  useEffect(() => {
    reload();
    return () => {
      request.current++;
    };
  }, [reload]);

  const set = useCallback((next: Connection) => {
    request.current++;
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
