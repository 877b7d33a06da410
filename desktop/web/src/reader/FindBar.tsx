// Find in the transcript: the query, the speaker filter and moving between matches.

import { startTransition, useState } from "react";
import { t } from "../i18n";
import { Button } from "../components/Button";
import { SingleSelectPicker, type SingleItem } from "../components/SingleSelectPicker";
import { speakerBadgeModel } from "../shared/speakers";
import { speakerKey, type Segment } from "./model";

export function speakerName(s: Segment, runId: string): string {
  return speakerBadgeModel(s.speaker_id, s.speaker_display_name || s.speaker_id, {
    runId,
    source: s.source,
    speakerScope: s.diarization?.speaker_scope,
  }).name;
}

export function speakerFilterItems(segments: readonly Segment[], runId: string, sourceOf: (key: string) => string): SingleItem[] {
  const seen = new Map<string, Segment>();
  for (const s of segments) {
    const key = speakerKey(s);
    if (!seen.has(key)) seen.set(key, s);
  }
  const names = [...seen.values()].map((s) => speakerName(s, runId));
  const items: SingleItem[] = [{ id: "", displayName: t("All speakers") }];
  [...seen.entries()].forEach(([key, s], i) => {
    const name = names[i];
    const unknown = s.speaker_id.startsWith("UNKNOWN");
    const duplicate = names.filter((n) => n === name).length > 1;
    items.push({
      id: key,
      displayName: name,
      selectedLabel: unknown ? `${name} · ${sourceOf(s.source)}` : duplicate ? `${name} · ${s.speaker_id}` : name,
      description: unknown ? sourceOf(s.source) : s.speaker_id,
      searchText: `${s.speaker_id} ${sourceOf(s.source)}`,
    });
  });
  return items;
}

export function FindBar(props: {
  input: React.RefObject<HTMLInputElement | null>;
  query: string;
  setQuery(value: string): void;
  items: SingleItem[];
  filter: string | null;
  setFilter(value: string): void;
  count: number;
  // The matches are still being counted: the count grows until it is final.
  counting?: boolean;
  current: number;
  active: boolean;
  move(direction: 1 | -1): void;
  close(): void;
}) {
  // While counting, a count found so far is shown as it grows; none yet says nothing rather than "No matches".
  // The box shows each key at once; the matches follow as a transition, drawn in slices that leave the
  // page responsive. A query set from elsewhere (a search target, a followed speaker) mounts the bar anew.
  const [text, setText] = useState(props.query);
  const status = props.count > 0 ? `${props.current + 1} / ${props.count}` : props.counting ? "…" : props.active ? t("No matches") : "0 / 0";
  return (
    <div className="reader-find" role="search">
      <input
        ref={props.input}
        type="search"
        aria-label={t("Find in transcript")}
        placeholder={t("Find in transcript…")}
        title={t("Separate words with spaces to match all of them")}
        value={text}
        onChange={(event) => {
          const value = event.currentTarget.value;
          setText(value);
          startTransition(() => props.setQuery(value));
        }}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter") {
            event.preventDefault();
            props.move(event.shiftKey ? -1 : 1);
          } else if (event.key === "Escape") {
            event.preventDefault();
            props.close();
          }
        }}
      />
      <div className="reader-find-speaker">
        <SingleSelectPicker label={t("Find by speaker")} items={props.items} value={props.filter ?? ""} onChange={props.setFilter} />
      </div>
      {/* The count, the moves and the close stay on one line together: where the bar is narrow they wrap as
          one, and the hint, which the buttons also give by name, is left out. */}
      <span className="reader-find-nav">
        <span className="reader-find-status" role="status" data-testid="find-status" aria-busy={props.counting || undefined}>
          {status}
        </span>
        <Button variant="icon" aria-label={t("Previous match")} aria-keyshortcuts="Shift+Enter" isDisabled={props.count === 0} onPress={() => props.move(-1)}>
          <span aria-hidden="true">↑</span>
        </Button>
        <Button variant="icon" aria-label={t("Next match")} aria-keyshortcuts="Enter" isDisabled={props.count === 0} onPress={() => props.move(1)}>
          <span aria-hidden="true">↓</span>
        </Button>
        <span className="reader-muted reader-find-hint">{t("Enter: next · Shift+Enter: previous")}</span>
        <Button variant="icon" aria-label={t("Close transcript search")} onPress={props.close}>
          <span aria-hidden="true">×</span>
        </Button>
      </span>
    </div>
  );
}
