// The speaker name of an utterance as a button whose menu assigns the utterance to another speaker or
// follows the speaker's utterances.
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
  return (
    <MenuTrigger>
      <AriaButton className="speaker-name-button" aria-label={label}>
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
