// The recording and draft retention field set: preset periods or a custom days + hours value.
import { forwardRef, useImperativeHandle, useRef, useState } from "react";
import { Radio, RadioGroup } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { HelpPopover } from "./Layout";
import "./choices.css";

export const maxRetentionDays = 30;
const presets = [72, 168, 336] as const;

export function retentionText(hours: number): string {
  const d = Math.floor(hours / 24);
  const r = hours % 24;
  const days = d === 1 ? t("1 day") : t("{0} days", d);
  const rest = r === 1 ? t("1 hour") : t("{0} h", r);
  if (d > 0 && r > 0) return t("{0} and {1}", days, rest);
  return d === 0 ? rest : days;
}

export type RetentionValue = { hours: number } | { error: "hours" | "total" };

// Whole days of at least 0, hours 0 to 23, total from 1 hour to the maximum.
export function retentionValue(days: string, hours: string): RetentionValue {
  const whole = (text: string) => (/^\s*\d+\s*$/.test(text) ? Number(text) : NaN);
  const h = whole(hours);
  if (!Number.isInteger(h) || h > 23) return { error: "hours" };
  const d = whole(days);
  if (!Number.isInteger(d)) return { error: "total" };
  const total = d * 24 + h;
  if (total < 1 || total > maxRetentionDays * 24) return { error: "total" };
  return { hours: total };
}

export interface RetentionEditorHandle {
  // The editor's value, or null after showing its error and focusing the field in question.
  confirm(): number | null;
  focus(): void;
}

export interface RetentionEditorProps {
  initialHours: number;
  onValid?: (hours: number) => void;
  // Every edit's value, valid or not.
  onChange?: (value: RetentionValue) => void;
  // The saved value, on the settings page; first-run setup has none.
  currentHours?: number;
  isDisabled?: boolean;
}

export const RetentionEditor = forwardRef<RetentionEditorHandle, RetentionEditorProps>(
  function RetentionEditor({ initialHours, onValid, onChange, currentHours, isDisabled }, ref) {
    useLanguage();
    const preset = (presets as readonly number[]).includes(initialHours);
    const [choice, setChoice] = useState<string>(preset ? String(initialHours) : "custom");
    const [days, setDays] = useState(String(Math.floor(initialHours / 24)));
    const [hours, setHours] = useState(String(initialHours % 24));
    const [error, setError] = useState<"hours" | "total" | null>(null);
    const fieldset = useRef<HTMLFieldSetElement>(null);
    const daysField = useRef<HTMLInputElement>(null);
    const hoursField = useRef<HTMLInputElement>(null);

    const current = (c = choice, d = days, h = hours): RetentionValue => (c === "custom" ? retentionValue(d, h) : { hours: Number(c) });
    const changed = (c: string, d: string, h: string) => {
      const value = current(c, d, h);
      onChange?.(value);
      if ("hours" in value) {
        setError(null);
        onValid?.(value.hours);
      }
    };

    useImperativeHandle(ref, () => ({
      confirm() {
        const value = current();
        if ("hours" in value) return value.hours;
        setError(value.error);
        (value.error === "hours" ? hoursField : daysField).current?.focus();
        return null;
      },
      focus() {
        fieldset.current?.querySelector<HTMLInputElement>("input:checked, input:not([type=radio])")?.focus();
      },
    }));
    const legend = currentHours === undefined ? t("How long should recordings be kept?") : t("Recording and draft retention");

    return (
      <fieldset ref={fieldset} className="retention-editor" disabled={isDisabled}>
        <legend>
          {legend}{" "}
          <HelpPopover subject={legend}>{t("From 1 hour to {0} days. Enter 0–23 for hours.", maxRetentionDays)}</HelpPopover>
        </legend>
        {currentHours === undefined ? null : (
          <p className="small muted">
            {t("Current setting: {0}", retentionText(currentHours))}
            {currentHours > maxRetentionDays * 24 ? ` · ${t("Choose up to {0} days when changing this setting.", maxRetentionDays)}` : null}
          </p>
        )}
        <RadioGroup
          aria-label={legend}
          isDisabled={isDisabled}
          value={choice}
          onChange={(next) => {
            setChoice(next);
            changed(next, days, hours);
          }}
          className="radio-list"
        >
          {presets.map((value) => (
            <Radio key={value} value={String(value)} className="radio">
              {retentionText(value)}
            </Radio>
          ))}
          <Radio value="custom" className="radio">
            {t("Custom period")}
          </Radio>
        </RadioGroup>
        {choice === "custom" ? (
          <div className="retention-custom">
            <label>
              {t("Days")}
              <input
                ref={daysField}
                type="number"
                min={0}
                max={maxRetentionDays}
                value={days}
                aria-invalid={error === "total" || undefined}
                onChange={(event) => {
                  setDays(event.target.value);
                  changed(choice, event.target.value, hours);
                }}
              />
            </label>
            <label>
              {t("Hours")}
              <input
                ref={hoursField}
                type="number"
                min={0}
                max={23}
                value={hours}
                aria-invalid={error === "hours" || undefined}
                onChange={(event) => {
                  setHours(event.target.value);
                  changed(choice, days, event.target.value);
                }}
              />
            </label>
          </div>
        ) : null}
        {error ? (
          <p role="alert" className="field-error">
            {error === "hours" ? t("Enter a whole number from 0 to 23 hours.") : t("Enter whole days and hours totaling 1 hour to {0} days.", maxRetentionDays)}
          </p>
        ) : null}
      </fieldset>
    );
  },
);
