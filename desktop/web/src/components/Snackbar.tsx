// Snackbars: short messages at the bottom of their dialog (or of the window). Showing one clears every
// other snackbar of the same host; it hides after 4 s, pausing while the pointer is over it.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

export const snackbarDuration = 4000;
export const snackbarAnnounceDelay = 50;

interface Host {
  register(clear: () => void): () => void;
  clearOthers(except: () => void): void;
  element: () => HTMLElement | null;
}

const HostContext = createContext<Host | null>(null);

function makeHost(element: () => HTMLElement | null): Host {
  const clears = new Set<() => void>();
  return {
    register(clear) {
      clears.add(clear);
      return () => clears.delete(clear);
    },
    clearOthers(except) {
      for (const clear of clears) if (clear !== except) clear();
    },
    element,
  };
}

// Wraps a dialog's content (DialogShell does this); snackbars inside are placed on that dialog.
export function SnackbarHost({ children }: { children: ReactNode }) {
  const anchor = useRef<HTMLSpanElement>(null);
  const [host] = useState(() => makeHost(() => anchor.current?.closest<HTMLElement>(".modal, .dialog") ?? null));
  return (
    <HostContext.Provider value={host}>
      <span ref={anchor} hidden />
      {children}
    </HostContext.Provider>
  );
}

const windowHost: Host = makeHost(() => null);

export interface Snackbar {
  show(text: string): void;
  clear(): void;
  element: ReactNode;
}

// One snackbar of a page. `active` false (the page is hidden) clears it and drops new texts.
export function useSnackbar(active = true): Snackbar {
  const host = useContext(HostContext) ?? windowHost;
  const [text, setText] = useState("");
  const [announced, setAnnounced] = useState("");
  const mounted = useRef(false);
  const timers = useRef<{ hide?: number; announce?: number; started: number; left: number }>({ started: 0, left: snackbarDuration });
  const node = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; bottom: number; maxWidth: number } | null>(null);

  // Whether a text has been asked to show since the last clear: clearing an empty snackbar (as every
  // page does when it opens) draws nothing.
  const showing = useRef(false);
  const clear = useCallback(() => {
    window.clearTimeout(timers.current.hide);
    window.clearTimeout(timers.current.announce);
    if (!showing.current) return;
    showing.current = false;
    setText("");
    setAnnounced("");
  }, []);

  useEffect(() => {
    mounted.current = true;
    const unregister = host.register(clear);
    return () => {
      mounted.current = false;
      unregister();
      clear();
    };
  }, [host, clear]);

  useEffect(() => {
    if (!active) clear();
  }, [active, clear]);

  const startHide = useCallback(
    (ms: number) => {
      window.clearTimeout(timers.current.hide);
      timers.current.started = Date.now();
      timers.current.left = ms;
      timers.current.hide = window.setTimeout(clear, ms);
    },
    [clear],
  );

  const show = useCallback(
    (next: string) => {
      if (next === "") {
        clear();
        return;
      }
      if (!mounted.current || !active) return;
      host.clearOthers(clear);
      clear();
      showing.current = true;
      setText(next);
      timers.current.announce = window.setTimeout(() => setAnnounced(next), snackbarAnnounceDelay);
      startHide(snackbarDuration);
    },
    [active, clear, host, startHide],
  );

  // Centred on its dialog, 12 px above its bottom edge (at least 12 px from the window's bottom).
  useLayoutEffect(() => {
    if (!text) return;
    const update = () => {
      const box = host.element()?.getBoundingClientRect() ?? { left: 0, width: window.innerWidth, bottom: window.innerHeight };
      const bottom = Math.max(12, window.innerHeight - box.bottom + 12);
      setPlace({ left: box.left + box.width / 2, bottom, maxWidth: Math.max(0, box.width - 32) });
    };
    update();
    window.addEventListener("resize", update);
    window.addEventListener("scroll", update, true);
    return () => {
      window.removeEventListener("resize", update);
      window.removeEventListener("scroll", update, true);
    };
  }, [text, host]);

  const element = (
    <div role="status" aria-live="polite" aria-atomic="true" className="snackbar-live">
      {text && announced ? (
        <div
          ref={node}
          className="snackbar"
          style={place ? { left: place.left, bottom: place.bottom, maxWidth: place.maxWidth } : undefined}
          onPointerEnter={() => {
            window.clearTimeout(timers.current.hide);
            timers.current.left = Math.max(0, timers.current.left - (Date.now() - timers.current.started));
          }}
          onPointerLeave={() => startHide(timers.current.left)}
        >
          {announced}
        </div>
      ) : null}
    </div>
  );
  return { show, clear, element };
}
