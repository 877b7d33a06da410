// Headings, settings sections and rows, paths, switches, help popovers, segmented choices,
// selects and disclosures.
import { Fragment, useEffect, useId, useRef, useState, type ReactNode } from "react";
import {
  Button as AriaButton,
  Checkbox as AriaCheckbox,
  Dialog,
  DialogTrigger,
  ListBox,
  ListBoxItem,
  Popover,
  Radio,
  RadioGroup,
  Switch as AriaSwitch,
} from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { PendingStatus } from "./Status";

export function PageHeading({ level = 1, title, description }: { level?: 1 | 2; title: string; description?: ReactNode }) {
  const Tag = level === 1 ? "h1" : "h2";
  return (
    <header className="page-heading">
      <Tag>{title}</Tag>
      {description ? <p className="muted">{description}</p> : null}
    </header>
  );
}

export function SectionHeading({ level = 2, title, status }: { level?: 2 | 3 | 4; title: string; status?: ReactNode }) {
  const Tag = `h${level}` as "h2" | "h3" | "h4";
  return (
    <div className="section-heading">
      <Tag>{title}</Tag>
      {status}
    </div>
  );
}

// A file path in code type that may break after each "/".
export function PathText({ path }: { path: string }) {
  const parts = path.split("/");
  return (
    <code className="path">
      {parts.map((part, index) => (
        <Fragment key={index}>
          {part}
          {index < parts.length - 1 ? (
            <>
              /<wbr />
            </>
          ) : null}
        </Fragment>
      ))}
    </code>
  );
}

export function Switch({
  label,
  isSelected,
  isIndeterminate = false,
  isDisabled,
  onChange,
  hideLabel = false,
}: {
  label: string;
  isSelected: boolean;
  isIndeterminate?: boolean;
  isDisabled?: boolean;
  onChange?: (value: boolean) => void;
  hideLabel?: boolean;
}) {
  return (
    <AriaSwitch
      className="switch"
      isSelected={isSelected}
      isDisabled={isDisabled}
      onChange={onChange}
      data-indeterminate={isIndeterminate || undefined}
      aria-checked={isIndeterminate ? "mixed" : undefined}
      aria-label={hideLabel ? label : undefined}
    >
      <span className="switch-track" aria-hidden="true" />
      {hideLabel ? null : <span>{label}</span>}
    </AriaSwitch>
  );
}

export function Checkbox({
  isSelected,
  onChange,
  isDisabled,
  children,
}: {
  isSelected: boolean;
  onChange?: (value: boolean) => void;
  isDisabled?: boolean;
  children: ReactNode;
}) {
  return (
    <AriaCheckbox className="checkbox" isSelected={isSelected} onChange={onChange} isDisabled={isDisabled}>
      <span className="checkbox-box" aria-hidden="true">
        {isSelected ? "✓" : ""}
      </span>
      <span>{children}</span>
    </AriaCheckbox>
  );
}

export function HelpPopover({ subject, children, symbol = "?" }: { subject: string; children: ReactNode; symbol?: "?" | "i" }) {
  useLanguage();
  return (
    <DialogTrigger>
      <AriaButton className="button" data-variant="icon" aria-label={t("About {0}", subject)}>
        <span aria-hidden="true">{symbol === "?" ? "?" : "ⓘ"}</span>
      </AriaButton>
      <Popover className="popover" placement="bottom start">
        <Dialog className="help-popover" aria-label={t("About {0}", subject)}>
          {children}
        </Dialog>
      </Popover>
    </DialogTrigger>
  );
}

export interface SettingsSectionProps {
  title: string;
  level?: 2 | 3 | 4;
  status?: ReactNode;
  description?: ReactNode;
  grouped?: boolean;
  feedback?: ReactNode;
  support?: ReactNode;
  footnote?: ReactNode;
  children?: ReactNode;
  // False for a section named like the page around it: it is then a labelled group, not a second
  // landmark of the same name.
  landmark?: boolean;
}

export function SettingsSection({
  title,
  level = 3,
  status,
  description,
  grouped = true,
  feedback,
  support,
  footnote,
  children,
  landmark = true,
}: SettingsSectionProps) {
  const headingId = useId();
  const Element = landmark ? "section" : "div";
  return (
    <Element className="settings-section" role={landmark ? undefined : "group"} aria-labelledby={headingId}>
      <div id={headingId}>
        <SectionHeading level={level} title={title} status={status} />
      </div>
      {description ? <p className="muted">{description}</p> : null}
      {children ? (
        <div className="settings-rows" data-grouped={grouped || undefined}>
          {children}
        </div>
      ) : null}
      {feedback}
      {support ? <div className="settings-support">{support}</div> : null}
      {footnote ? <p className="small muted">{footnote}</p> : null}
    </Element>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  help?: ReactNode;
  helpSubject?: string;
  description?: ReactNode;
  status?: ReactNode;
  control?: ReactNode;
  children?: ReactNode;
  loadingLabel?: string;
  loading?: boolean;
}

// While loading with a label, the status and control are inert and a pending status stands beside them.
export function SettingsRow({ label, help, helpSubject, description, status, control, children, loadingLabel, loading }: SettingsRowProps) {
  const busy = Boolean(loading && loadingLabel);
  return (
    <div className="settings-row">
      <div>
        <div className="section-heading">
          <span>{label}</span>
          {help && helpSubject ? <HelpPopover subject={helpSubject}>{help}</HelpPopover> : null}
        </div>
        {description ? <div className="small muted">{description}</div> : null}
      </div>
      <div className="settings-row-control">
        {busy ? <PendingStatus pending>{loadingLabel}</PendingStatus> : null}
        <div className="settings-row-control" inert={busy || undefined}>
          {status}
          {control}
        </div>
      </div>
      {children ? <div className="settings-row-body">{children}</div> : null}
    </div>
  );
}

export interface ChoiceOption<V extends string> {
  value: V;
  label: string;
  isDisabled?: boolean;
}

export function SegmentedChoice<V extends string>({
  label,
  options,
  value,
  onChange,
  chips = false,
  isDisabled,
}: {
  label: string;
  options: ReadonlyArray<ChoiceOption<V>>;
  value: V;
  onChange: (value: V) => void;
  chips?: boolean;
  isDisabled?: boolean;
}) {
  return (
    <RadioGroup
      aria-label={label}
      value={value}
      onChange={(next) => onChange(next as V)}
      orientation="horizontal"
      className="segmented"
      data-chips={chips || undefined}
      isDisabled={isDisabled}
    >
      {options.map((option) => (
        <Radio key={option.value} value={option.value} className="segment" isDisabled={option.isDisabled}>
          {({ isSelected }) => (
            <>
              {isSelected ? <span aria-hidden="true">✓ </span> : null}
              {option.label}
            </>
          )}
        </Radio>
      ))}
    </RadioGroup>
  );
}

// A button opening a list of options. Choosing the selected option again calls `onReselect`.
// An enclosing disabled field set closes it.
export function Select<V extends string>({
  label,
  options,
  value,
  onChange,
  onReselect,
  isDisabled,
}: {
  label: string;
  options: ReadonlyArray<ChoiceOption<V>>;
  value: V | null;
  onChange: (value: V) => void;
  onReselect?: () => void;
  isDisabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const [fieldsetDisabled, setFieldsetDisabled] = useState(false);
  useEffect(() => {
    const check = () => setFieldsetDisabled(Boolean(trigger.current?.closest("fieldset:disabled")));
    check();
    const observer = new MutationObserver(check);
    const fieldset = trigger.current?.closest("fieldset");
    if (fieldset) observer.observe(fieldset, { attributes: true, attributeFilter: ["disabled"] });
    return () => observer.disconnect();
  }, []);
  const disabled = isDisabled || fieldsetDisabled;
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);
  const selected = options.find((option) => option.value === value);
  return (
    <DialogTrigger isOpen={open && !disabled} onOpenChange={setOpen}>
      <AriaButton ref={trigger} className="button select-trigger" data-variant="secondary" isDisabled={disabled} aria-label={`${label}: ${selected?.label ?? ""}`} aria-haspopup="listbox">
        <span>{selected?.label ?? ""}</span>
        <span aria-hidden="true">▾</span>
      </AriaButton>
      <Popover placement="bottom start">
        <ListBox
          className="listbox"
          aria-label={label}
          selectionMode="single"
          selectedKeys={value === null ? [] : [value]}
          disallowEmptySelection={false}
          autoFocus="first"
          // A single-selection list reports choices as selection changes (it calls no action); choosing the
          // selected item again empties the selection.
          onSelectionChange={(keys) => {
            setOpen(false);
            const key = keys === "all" ? undefined : [...keys][0];
            if (key === undefined || key === value) onReselect?.();
            else onChange(key as V);
          }}
        >
          {options.map((option) => (
            <ListBoxItem key={option.value} id={option.value} className="listbox-item" isDisabled={option.isDisabled} textValue={option.label}>
              <span className="check" aria-hidden="true">
                {option.value === value ? "✓" : ""}
              </span>
              {option.label}
            </ListBoxItem>
          ))}
        </ListBox>
      </Popover>
    </DialogTrigger>
  );
}

// A titled, collapsible block; its content is inert while closed, and closing with focus inside
// moves focus to the trigger.
export function Disclosure({ title, defaultExpanded = false, children }: { title: ReactNode; defaultExpanded?: boolean; children: ReactNode }) {
  const [expanded, setExpanded] = useState(defaultExpanded);
  const trigger = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const panelId = useId();
  const toggle = () => {
    if (expanded && panel.current?.contains(document.activeElement)) trigger.current?.focus();
    setExpanded(!expanded);
  };
  return (
    <div className="disclosure" data-expanded={expanded || undefined}>
      <button ref={trigger} type="button" className="disclosure-trigger" aria-expanded={expanded} aria-controls={panelId} onClick={toggle}>
        <span className="disclosure-caret" aria-hidden="true">
          ›
        </span>
        {title}
      </button>
      <div id={panelId} ref={panel} hidden={!expanded} inert={!expanded || undefined}>
        {children}
      </div>
    </div>
  );
}

