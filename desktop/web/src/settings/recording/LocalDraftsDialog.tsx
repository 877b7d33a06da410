// The local drafts dialog: the last 12 hours of on-device drafts, refreshed every 5 s, with their
// original audio and a retry for drafts that did not produce text.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/DialogShell";
import { SingleSelectPicker } from "../../components/SingleSelectPicker";
import { useFacade } from "../../native/FacadeContext";
import { toArrayBuffer } from "../../player/engine";
import { DraftBadge, useDraftStatus } from "./ContinuousTranscription";
import { audioOffset, draftItemStatusKey, draftParagraphs, draftSourceName, retryableStatuses, sortDrafts, timeOfDay, type DraftItem } from "./model";
import { errorText, useMounted } from "./shared";
import "./recording.css";
import { useLatestRequest } from "../../shared/useLatestRequest";

export const draftsWindowMs = 43_200_000;
export const draftsInterval = 5000;
const bottomSlack = 48;
const allSources = "__all__";

interface Player {
  id: string;
  url: string;
  offset: number;
}

export function LocalDraftsDialog({ isOpen, onClose, onOpenSettings }: { isOpen: boolean; onClose: () => void; onOpenSettings: () => void }) {
  useLanguage();
  return (
    <DialogShell
      title={t("Local drafts")}
      isOpen={isOpen}
      onClose={onClose}
      dismissable
      width={760}
      height={760}
      footer={
        <Button onPress={onClose}>
          {t("Close")} <kbd className="key-hint">Esc</kbd>
        </Button>
      }
    >
      {isOpen ? <DraftsBody onOpenSettings={onOpenSettings} /> : null}
    </DialogShell>
  );
}

function DraftsBody({ onOpenSettings }: { onOpenSettings: () => void }) {
  const facade = useFacade();
  const mounted = useMounted();
  const drafts = useDraftStatus(true);
  const [items, setItems] = useState<DraftItem[] | null>(null);
  const [truncated, setTruncated] = useState(false);
  const [listError, setListError] = useState("");
  const [source, setSource] = useState(allSources);
  const [player, setPlayer] = useState<Player | null>(null);
  const [playError, setPlayError] = useState<{ id: string; at: number } | null>(null);
  const [retryError, setRetryError] = useState<string | null>(null);
  const [acting, setActing] = useState(false);
  const [atBottom, setAtBottom] = useState(true);
  const list = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const anchor = useRef<{ id: string; offset: number } | null>(null);
  const playRequest = useLatestRequest();
  const audio = useRef<HTMLAudioElement>(null);
  const reloadNow = useRef<() => void>(() => undefined);

  // The list: at once, then 5 s after each reply or failure.
  useEffect(() => {
    let live = true;
    let timer: number | undefined;
    const load = async () => {
      window.clearTimeout(timer);
      const now = Date.now();
      try {
        const reply = await facade.localDrafts(now - draftsWindowMs, now);
        if (!live) return;
        rememberAnchor();
        setItems(sortDrafts((reply.items ?? []) as unknown as DraftItem[]));
        setTruncated(Boolean(reply.truncated));
        setListError("");
      } catch (error) {
        if (live) setListError(errorText(error));
      }
      if (live) timer = window.setTimeout(() => void load(), draftsInterval);
    };
    reloadNow.current = () => void load();
    void load();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [facade]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => {
    if (player) URL.revokeObjectURL(player.url);
  }, [player]);

  const sources = useMemo(() => {
    const seen = new Map<string, string>();
    for (const item of items ?? []) if (!seen.has(item.source)) seen.set(item.source, draftSourceName(item));
    return [{ id: allSources, displayName: t("All draft sources") }, ...[...seen].map(([id, name]) => ({ id, displayName: name }))];
  }, [items]);
  const shown = useMemo(() => (items ?? []).filter((item) => source === allSources || item.source === source), [items, source]);

  // Before an update away from the bottom: the first draft visible at the top and its offset.
  function rememberAnchor() {
    const box = list.current;
    if (!box || stick.current) return;
    const top = box.getBoundingClientRect().top;
    for (const element of box.querySelectorAll<HTMLElement>("[data-draft-id]")) {
      const rect = element.getBoundingClientRect();
      if (rect.bottom > top) {
        anchor.current = { id: element.dataset.draftId!, offset: rect.top - top };
        return;
      }
    }
  }

  useLayoutEffect(() => {
    const box = list.current;
    if (!box) return;
    if (stick.current) {
      box.scrollTop = box.scrollHeight;
      return;
    }
    const kept = anchor.current;
    anchor.current = null;
    if (!kept) return;
    const element = box.querySelector<HTMLElement>(`[data-draft-id="${CSS.escape(kept.id)}"]`);
    if (element) box.scrollTop += element.getBoundingClientRect().top - box.getBoundingClientRect().top - kept.offset;
  }, [shown]);

  const onScroll = () => {
    const box = list.current;
    if (!box) return;
    const bottom = box.scrollHeight - box.scrollTop - box.clientHeight <= bottomSlack;
    stick.current = bottom;
    setAtBottom(bottom);
  };

  const goToLatest = () => {
    const box = list.current;
    stick.current = true;
    setAtBottom(true);
    if (box) box.scrollTop = box.scrollHeight;
  };

  const play = useCallback(
    async (item: DraftItem, atMs: number) => {
      const request = playRequest.begin();
      const id = String(item.id);
      setPlayError(null);
      try {
        const bytes = await facade.draftAudio(item.id);
        if (!mounted.current || !request()) return;
        const url = URL.createObjectURL(new Blob([toArrayBuffer(bytes as number[])], { type: "audio/wav" }));
        setPlayer({ id, url, offset: audioOffset(atMs, item.audio_start_ms) });
      } catch {
        if (mounted.current && request()) {
          setPlayer(null);
          setPlayError({ id, at: atMs });
        }
      }
    },
    [facade, mounted],
  );

  useEffect(() => {
    const element = audio.current;
    if (!element || !player) return;
    const start = () => {
      element.currentTime = player.offset;
      void element.play().catch(() => undefined);
    };
    if (element.readyState >= 1) start();
    else element.addEventListener("loadedmetadata", start, { once: true });
    return () => element.removeEventListener("loadedmetadata", start);
  }, [player]);

  const retry = async (item: DraftItem) => {
    if (acting) return;
    setActing(true);
    setRetryError(null);
    try {
      await facade.retryDraft(item.id);
      reloadNow.current();
    } catch {
      if (mounted.current) setRetryError(String(item.id));
    } finally {
      if (mounted.current) setActing(false);
    }
  };

  const statusError = drafts.status?.error || drafts.readError;
  return (
    <div className="local-drafts">
      <div className="section-heading">
        <DraftBadge status={drafts.status} failed={Boolean(drafts.readError)} />
        <span className="small muted">{t("Showing the latest 12 hours · Updates automatically")}</span>
        <Button variant="link" onPress={onOpenSettings}>
          {t("Recording & storage settings")}
        </Button>
      </div>
      {statusError ? (
        <p role="alert" className="field-error">
          {statusError}
        </p>
      ) : null}
      <p className="small muted">
        {t("Automatically generated drafts · Speakers not identified")}
        <br />
        {t("Drafts expire with the recording retention period. Audio may expire earlier due to storage limits.")}
      </p>
      <SingleSelectPicker
        label={t("Draft source")}
        items={sources}
        value={source}
        onChange={(next) => {
          setSource(next);
          setPlayer(null);
          setPlayError(null);
          setRetryError(null);
          playRequest.drop();
          stick.current = true;
          setAtBottom(true);
        }}
      />
      {listError ? (
        <div role="alert" className="notice" data-tone="error">
          <p className="notice-body">{listError}</p>
          <Button onPress={() => reloadNow.current()}>{t("Retry")}</Button>
        </div>
      ) : null}
      {truncated ? <p role="status" className="small muted">{t("Some older intervals are omitted because there are too many drafts.")}</p> : null}
      <div ref={list} className="local-drafts-list" onScroll={onScroll} data-testid="drafts-list">
        {items === null && !listError ? <p role="status" className="muted">{t("Loading…")}</p> : null}
        {items !== null && shown.length === 0 ? <p className="muted">{t("No drafts in the last 12 hours. New text appears here as transcription completes.")}</p> : null}
        {shown.map((item) => {
          const id = String(item.id);
          const statusKey = item.status === "ready" ? null : draftItemStatusKey(item.status);
          const disabled = !item.audio_available || acting;
          return (
            <article key={id} className="local-draft" data-draft-id={id}>
              <h3>
                {timeOfDay(item.start_ms)} – {timeOfDay(item.end_ms)} · {draftSourceName(item)}
              </h3>
              {statusKey ? <p className="small muted">{t(statusKey)}</p> : null}
              {item.error ? (
                <p role="alert" className="field-error">
                  {item.error}
                </p>
              ) : null}
              {!item.audio_available ? <p className="small muted">{t("Original audio missing or expired")}</p> : null}
              {draftParagraphs(item.segments ?? []).map((paragraph, index) => (
                <p key={index} className="local-draft-paragraph">
                  <Button variant="link" isDisabled={disabled} aria-label={t("Play from {0}", timeOfDay(paragraph.start_ms))} onPress={() => void play(item, paragraph.start_ms)}>
                    {timeOfDay(paragraph.start_ms)}
                  </Button>
                  <span>{paragraph.text}</span>
                </p>
              ))}
              <div className="local-draft-actions">
                <Button isDisabled={disabled} onPress={() => void play(item, item.start_ms)}>
                  {t("Play original audio")}
                </Button>
                {retryableStatuses.has(item.status) ? (
                  <Button isDisabled={acting} onPress={() => void retry(item)}>
                    {t("Retry draft")}
                  </Button>
                ) : null}
              </div>
              {player?.id === id ? <audio ref={audio} controls src={player.url} aria-label={t("Draft audio")} /> : null}
              {playError?.id === id ? (
                <div role="alert" className="notice" data-tone="error">
                  <p className="notice-body">{t("Could not play the recording. The draft is still available.")}</p>
                  <Button onPress={() => void play(item, playError.at)}>{t("Play recording again")}</Button>
                </div>
              ) : null}
              {retryError === id ? (
                <div role="alert" className="notice" data-tone="error">
                  <p className="notice-body">{t("Could not restart draft transcription.")}</p>
                  <Button onPress={() => void retry(item)}>{t("Retry")}</Button>
                </div>
              ) : null}
            </article>
          );
        })}
      </div>
      {!atBottom ? (
        <Button onPress={goToLatest} className="go-to-latest">
          {t("Go to latest")}
        </Button>
      ) : null}
    </div>
  );
}
