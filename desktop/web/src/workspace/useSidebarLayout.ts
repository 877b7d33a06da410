// The sidebar's layout: open or closed (closed at once when the window turns narrow, with focus
// moved out of it to its toggle), and its width, kept within what the window leaves the reader.
import { useEffect, useState, type RefObject } from "react";

export const narrowWindow = 1000;
export const sidebarMin = 280;
export const sidebarDefault = 320;

export const sidebarMax = (windowWidth: number) => Math.max(sidebarMin, Math.min(640, windowWidth - 400));

export function useSidebarLayout(sidebar: RefObject<HTMLElement | null>, toggle: RefObject<HTMLButtonElement | null>) {
  const [sidebarOpen, setSidebarOpen] = useState(() => window.innerWidth > narrowWindow);
  const [sidebarWidth, setSidebarWidth] = useState(sidebarDefault);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => {
      setWindowWidth(window.innerWidth);
      if (window.innerWidth <= narrowWindow) {
        setSidebarOpen((open) => {
          if (open && sidebar.current?.contains(document.activeElement)) toggle.current?.focus();
          return false;
        });
      }
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const maxWidth = sidebarMax(windowWidth);
  const width = Math.min(Math.max(sidebarWidth, sidebarMin), maxWidth);
  return { sidebarOpen, setSidebarOpen, setSidebarWidth, width, maxWidth };
}
