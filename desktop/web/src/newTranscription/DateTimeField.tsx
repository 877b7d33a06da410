// A date and 24-hour time entry over a "YYYY-MM-DDTHH:MM:SS" value; the date part may be hidden.
import { DateField, DateInput, DateSegment, I18nProvider, TimeField } from "react-aria-components";
import { CalendarDate, Time } from "@internationalized/date";
import { localeTag, t } from "../i18n";

// "HH:MM:SS" of a 24-hour time value, or null for a partly entered one.
function timeOf(text: string): Time | null {
  const match = /^(\d{2}):(\d{2}):(\d{2})$/.exec(text);
  return match ? new Time(Number(match[1]), Number(match[2]), Number(match[3])) : null;
}
const two = (n: number) => String(n).padStart(2, "0");
// "YYYY-MM-DD" as a calendar date, or null for none.
function dateOf(text: string): CalendarDate | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return match ? new CalendarDate(Number(match[1]), Number(match[2]), Number(match[3])) : null;
}

export function DateTimeField({
  label,
  name,
  value,
  onChange,
  showDate,
  disabled,
  timeRef,
  describedBy,
}: {
  label: string;
  name: string;
  value: string;
  onChange(v: string): void;
  showDate: boolean;
  disabled: boolean;
  timeRef?: React.Ref<HTMLDivElement>;
  // The id of a message about the value (an invalid range).
  describedBy?: string;
}) {
  const [date, time] = value.includes("T") ? [value.slice(0, 10), value.slice(11, 19)] : ["", ""];
  // Date and time fields follow the interface's language, not the system locale.
  return (
    <I18nProvider locale={localeTag()}>
      <div role="group" aria-label={t("{0} date and time", label)} aria-describedby={describedBy} className="nt-datetime">
        <span className="nt-field-label">{label}</span>
        {showDate ? (
          <DateField
            className="nt-time nt-date"
            aria-label={t("{0} date", label)}
            shouldForceLeadingZeros
            value={dateOf(date)}
            isDisabled={disabled}
            onChange={(v) => onChange(`${v ? `${String(v.year).padStart(4, "0")}-${two(v.month)}-${two(v.day)}` : ""}T${time}`)}
          >
            <DateInput className="nt-time-input">{(segment) => <DateSegment segment={segment} className="nt-time-segment" />}</DateInput>
          </DateField>
        ) : null}
        {/* Hours, minutes and seconds always in 24-hour form. */}
        <TimeField
          ref={timeRef}
          className="nt-time"
          aria-label={t("{0} time", label)}
          name={name}
          hourCycle={24}
          granularity="second"
          shouldForceLeadingZeros
          value={timeOf(time)}
          isDisabled={disabled}
          onChange={(v) => onChange(`${date}T${v ? `${two(v.hour)}:${two(v.minute)}:${two(v.second)}` : ""}`)}
        >
          <DateInput className="nt-time-input">{(segment) => <DateSegment segment={segment} className="nt-time-segment" />}</DateInput>
        </TimeField>
      </div>
    </I18nProvider>
  );
}
