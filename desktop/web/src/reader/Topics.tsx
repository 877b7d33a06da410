// The conversation's topics: the list above the text and the dialog that finds one.

import { useEffect, useMemo, useState } from "react";
import { t } from "../i18n";
import { Button } from "../components/Button";
import { DialogShell } from "../components/DialogShell";
import { rankItems } from "../shared/words";
import { type Topic } from "./model";
import { shortcutAria } from "../shared/shortcuts";
import { topicTime } from "./times";

export function TopicList(props: {
  topics: Topic[];
  all: boolean;
  setAll(all: boolean): void;
  current: Topic | null;
  navigable: boolean;
  lang: string;
  onGo(topic: Topic): void;
  onOpenDialog(): void;
}) {
  const shown = props.all ? props.topics : props.topics.slice(0, 5);
  return (
    <section className="reader-topics" aria-labelledby="reader-topics-title">
      <div className="reader-topics-header">
        <h2 id="reader-topics-title">{t("Topics")}</h2>
        <Button variant="link" aria-keyshortcuts={shortcutAria({ key: "g", shift: true })} onPress={props.onOpenDialog}>
          {t("Go to topic")}
        </Button>
      </div>
      <ol>
        {shown.map((topic) => (
          <li key={topic.number}>
            <button
              type="button"
              className="reader-topic"
              data-current={props.current === topic || undefined}
              aria-current={props.current === topic ? "true" : undefined}
              disabled={!props.navigable || topic.position === null}
              onClick={() => props.onGo(topic)}
            >
              <span className="reader-topic-number">{topic.number}</span>
              <span className="reader-topic-time">{topicTime(topic, props.lang)}</span>
              <span className="reader-topic-heading">{topic.heading}</span>
            </button>
          </li>
        ))}
      </ol>
      {props.topics.length > 5 && (
        <Button variant="link" onPress={() => props.setAll(!props.all)}>
          {props.all ? t("Show less") : t("Show all ({0})", props.topics.length)}
        </Button>
      )}
    </section>
  );
}

export function TopicDialog(props: { open: boolean; topics: Topic[]; navigable: boolean; lang: string; onClose(): void; onGo(topic: Topic): void }) {
  const [query, setQuery] = useState("");
  useEffect(() => setQuery(""), [props.open]);
  const items = useMemo(
    () => rankItems(props.topics.map((topic) => ({ id: String(topic.number), displayName: topic.heading, topic })), query),
    [props.topics, query],
  );
  return (
    <DialogShell title={t("Go to topic")} isOpen={props.open} onClose={props.onClose} dismissable>
      <input
        className="reader-topic-search"
        aria-label={t("Go to topic")}
        placeholder={t("Search topics…")}
        autoFocus
        value={query}
        onChange={(event) => setQuery(event.currentTarget.value)}
        onKeyDown={(event) => {
          const first = items.find((item) => props.navigable && item.topic.position !== null);
          if (event.key === "Enter" && first) props.onGo(first.topic);
        }}
      />
      <ul className="reader-topic-choices" role="listbox" aria-label={t("Go to topic")}>
        {items.map(({ topic }) => {
          const disabled = !props.navigable || topic.position === null;
          return (
            <li
              key={topic.number}
              role="option"
              aria-selected={false}
              aria-disabled={disabled || undefined}
              tabIndex={disabled ? -1 : 0}
              onClick={() => !disabled && props.onGo(topic)}
              onKeyDown={(event) => event.key === "Enter" && !disabled && props.onGo(topic)}
            >
              <span>{topic.heading}</span>
              <span className="reader-muted">
                {disabled ? t("Topic navigation unavailable") : `${topic.number} · ${topicTime(topic, props.lang)}`}
              </span>
            </li>
          );
        })}
      </ul>
    </DialogShell>
  );
}
