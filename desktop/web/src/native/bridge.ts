// The one way the interface reaches native code: `invoke` sends a command and resolves with its
// reply, `listen` subscribes to a native event. The shell installs `window.__zozovezor`; tests
// install a fake with the same shape before the page loads.

export type Unlisten = () => void;

export interface NativeFacade {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __zozovezor?: NativeFacade;
  }
}

function facade(): NativeFacade {
  const found = window.__zozovezor;
  if (!found) throw new Error("The native bridge is not available.");
  return found;
}

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return facade().invoke(command, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return facade().listen(event, (payload) => handler(payload as T));
}
