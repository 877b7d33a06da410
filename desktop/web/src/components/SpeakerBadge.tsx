import { speakerBadgeModel, type SpeakerContext } from "../shared/speakers";
import { useLanguage } from "../i18n";

export function SpeakerBadge({ id, displayName, context, hideName = false }: { id: string; displayName: string; context?: SpeakerContext; hideName?: boolean }) {
  useLanguage();
  const badge = speakerBadgeModel(id, displayName, context);
  return (
    <span className="speaker-badge" data-tone={badge.tone} title={hideName ? badge.name : undefined}>
      <span className="speaker-initial" aria-hidden="true" data-multi={[...badge.initial].length > 1 || undefined}>
        {badge.initial}
      </span>
      <span className={hideName ? "visually-hidden" : undefined}>{badge.name}</span>
    </span>
  );
}
