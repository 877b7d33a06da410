// The speaker name of an utterance as a button whose menu assigns the utterance to another speaker or
// follows the speaker's utterances.
import { useState, type KeyboardEvent } from "react";
import { Button as AriaButton, Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import type { Segment } from "../reader/model";
import { speakerBadgeModel } from "../shared/speakers";
import "./relabel.css";

export interface SpeakerActionsProps {
  runId: string;
  segment: Segment;
  // Only a completed conversation with a final transcript can be corrected.
  canAssign: boolean;
  onAssign(): void;
  onFollow(): void;
}

export function SpeakerActions({ runId, segment, canAssign, onAssign, onFollow }: SpeakerActionsProps) {
  useLanguage();
  const name = speakerBadgeModel(segment.speaker_id, segment.speaker_display_name || segment.speaker_id, {
    runId,
    source: segment.source,
    speakerScope: segment.diarization?.speaker_scope,
  }).name;
  const label = t("Speaker actions: {0}", name);
  const unknown = segment.speaker_id === "UNKNOWN";
  // A long conversation shows thousands of these: each stays a plain button until it is first focused
  // or pressed, when the menu button takes its place (with its menu open when the press asked for it),
  // so that drawing, scrolling and leaving the conversation do not pay for thousands of menu buttons.
  const [used, setUsed] = useState<null | "focus" | "open">(null);
  if (used === null) {
    const open = () => setUsed("open");
    const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
      if (event.key !== "Enter" && event.key !== " " && event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      event.preventDefault();
      open();
    };
    return (
      <button
        type="button"
        className="speaker-name-button"
        aria-label={label}
        aria-haspopup="true"
        aria-expanded="false"
        onFocus={() => setUsed((now) => now ?? "focus")}
        onPointerDown={(event) => event.button === 0 && open()}
        onClick={open}
        onKeyDown={onKeyDown}
      >
        {name}
      </button>
    );
  }
  return (
    <MenuTrigger defaultOpen={used === "open"}>
      <AriaButton className="speaker-name-button" aria-label={label} autoFocus>
        {name}
      </AriaButton>
      <Popover className="popover" placement="bottom start">
        <Menu
          className="menu"
          aria-label={label}
          onAction={(key) => {
            if (key === "assign") onAssign();
            else onFollow();
          }}
        >
          {canAssign ? (
            <MenuItem id="assign" className="menu-item">
              {t("Assign this utterance")}
            </MenuItem>
          ) : null}
          <MenuItem id="follow" className="menu-item">
            {unknown ? t("Follow unidentified utterances") : t("Follow this speaker’s utterances")}
          </MenuItem>
        </Menu>
      </Popover>
    </MenuTrigger>
  );
}
