// The workspace's toolbar (the brand and update indicator while the sidebar is closed, the sidebar
// toggle, the command palette, the search of all transcripts and the transcribe split button) and
// the separator that resizes the sidebar.
import type { ReactNode, RefObject } from "react";
import { Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { shortcutAria } from "./model";

export function WorkspaceToolbar(p: {
  library: boolean;
  sidebarOpen: boolean;
  ready: boolean;
  brand: ReactNode;
  updateIndicator: ReactNode;
  sidebarToggle: RefObject<HTMLButtonElement | null>;
  searchField: RefObject<HTMLInputElement | null>;
  transcribeButton: RefObject<HTMLButtonElement | null>;
  moreButton: RefObject<HTMLButtonElement | null>;
  onToggleSidebar(): void;
  onPalette(): void;
  query: string;
  onQueryChange(next: string): void;
  onSearchMouseDown(): void;
  onSearchKeyDown(event: React.KeyboardEvent<HTMLInputElement>): void;
  onTranscribe(): void;
  onOpenAudioFile(): void;
}) {
  useLanguage();
  return (
    <div className="workspace-toolbar drag-region">
      {!p.sidebarOpen && p.library ? p.brand : null}
      {!p.sidebarOpen && p.library ? p.updateIndicator : null}
      {p.library ? (
        <Button
          ref={p.sidebarToggle}
          variant="icon"
          aria-label={p.sidebarOpen ? t("Hide sidebar") : t("Show sidebar")}
          aria-keyshortcuts={shortcutAria({ key: "b" })}
          onPress={p.onToggleSidebar}
        >
          <span aria-hidden="true">◧</span>
        </Button>
      ) : null}
      <Button variant="icon" aria-label={t("Command palette")} aria-keyshortcuts={shortcutAria({ key: "p", shift: true })} onPress={p.onPalette}>
        <span aria-hidden="true">⌨</span>
      </Button>
      <input
        ref={p.searchField}
        type="search"
        className="text-input toolbar-search"
        aria-label={t("Search all transcripts")}
        placeholder={t("Search all transcripts")}
        title={t("Separate words with spaces to match all of them")}
        aria-keyshortcuts={shortcutAria({ key: "f", shift: true })}
        value={p.query}
        onMouseDown={p.onSearchMouseDown}
        onChange={(event) => p.onQueryChange(event.target.value)}
        onKeyDown={p.onSearchKeyDown}
      />
      <div className="split-button">
        {/* Focus comes home here when the element that opened a dialog is gone (shared/focusReturn). */}
        <Button ref={p.transcribeButton} data-focus-home variant="primary" isDisabled={!p.ready} aria-keyshortcuts={shortcutAria({ key: "n" })} onPress={p.onTranscribe}>
          {t("Transcribe from recordings")}
        </Button>
        <MenuTrigger>
          <Button ref={p.moreButton} variant="primary" aria-label={t("More transcription options")} isDisabled={!p.ready}>
            <span aria-hidden="true">▾</span>
          </Button>
          <Popover className="popover" placement="bottom end">
            <Menu className="menu" onAction={p.onOpenAudioFile}>
              <MenuItem id="open-file" className="menu-item">
                {t("Open audio file…")}
              </MenuItem>
            </Menu>
          </Popover>
        </MenuTrigger>
      </div>
    </div>
  );
}

// The separator between sidebar and reader: arrows move it by 10 px, Home and End to the limits,
// and it can be dragged.
export function SidebarResizer(p: { width: number; min: number; max: number; setWidth(width: number): void; maxFor(windowWidth: number): number }) {
  useLanguage();
  const { width, min, max, setWidth } = p;
  return (
    <div
      className="sidebar-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={t("Resize sidebar")}
      aria-valuenow={width}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      style={{ left: width - 3 }}
      onKeyDown={(event) => {
        const step = event.key === "ArrowLeft" ? -10 : event.key === "ArrowRight" ? 10 : 0;
        if (step) setWidth(Math.min(Math.max(width + step, min), max));
        else if (event.key === "Home") setWidth(min);
        else if (event.key === "End") setWidth(max);
        else return;
        event.preventDefault();
      }}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        const from = event.clientX;
        const at = width;
        const target = event.currentTarget;
        target.setPointerCapture(event.pointerId);
        const move = (moved: PointerEvent) => setWidth(Math.min(Math.max(at + moved.clientX - from, min), p.maxFor(window.innerWidth)));
        const up = () => {
          target.removeEventListener("pointermove", move);
          target.removeEventListener("pointerup", up);
        };
        target.addEventListener("pointermove", move);
        target.addEventListener("pointerup", up);
      }}
    />
  );
}
