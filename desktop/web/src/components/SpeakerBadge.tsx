import { speakerBadgeModel, type SpeakerContext } from "../shared/speakers";
import { useLanguage } from "../i18n";

// `nameTitle`: the name is also the badge's tooltip, for places that may cut it short.
export function SpeakerBadge({
  id,
  displayName,
  context,
  hideName = false,
  nameTitle = false,
}: {
  id: string;
  displayName: string;
  context?: SpeakerContext;
  hideName?: boolean;
  nameTitle?: boolean;
}) {
  useLanguage();
  const badge = speakerBadgeModel(id, displayName, context);
  return (
    <span className="speaker-badge" data-tone={badge.tone} title={hideName || nameTitle ? badge.name : undefined}>
      <span className="speaker-initial" aria-hidden="true" data-multi={[...badge.initial].length > 1 || undefined}>
        {badge.initial}
      </span>
      <span className={hideName ? "visually-hidden" : undefined}>{badge.name}</span>
    </span>
  );
}
