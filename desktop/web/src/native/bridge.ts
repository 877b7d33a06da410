// The one way the interface reaches native code.
//
// Transport: the shell (or a test's fake) installs `window.__zozovezor` with one method,
// `invoke(command, args)`, which resolves with the command's reply or rejects with its error string.
// Events: `listen` registers a local callback id and asks the shell with "plugin:event|listen";
// the shell delivers each event by calling `window.__zozovezorEmit(callbackId, {event, id, payload})`.

export type Unlisten = () => void;

export interface NativeTransport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

type Callback = (message: NativeEvent<unknown>) => void;

declare global {
  interface Window {
    __zozovezor?: NativeTransport;
    __zozovezorEmit?: (callbackId: number, message: NativeEvent<unknown>) => void;
  }
}

const callbacks = new Map<number, Callback>();
let nextCallback = 1;

if (typeof window !== "undefined") {
  window.__zozovezorEmit = (callbackId, message) => callbacks.get(callbackId)?.(message);
}

// True when the page runs inside the desktop (or a fake of it).
export function nativeBridgePresent(): boolean {
  return typeof window !== "undefined" && window.__zozovezor !== undefined;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const transport = typeof window !== "undefined" ? window.__zozovezor : undefined;
  if (!transport) return Promise.reject("The native bridge is not available.");
  return transport.invoke(command, args) as Promise<T>;
}

// Subscribes `handler` to a native event; resolves with the function that ends the subscription.
export async function listen<T>(event: string, handler: (message: NativeEvent<T>) => void): Promise<Unlisten> {
  const callbackId = nextCallback++;
  callbacks.set(callbackId, handler as Callback);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId });
  } catch (error) {
    callbacks.delete(callbackId);
    throw error;
  }
  return () => {
    callbacks.delete(callbackId);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}
