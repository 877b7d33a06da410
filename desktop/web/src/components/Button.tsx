// Buttons and the loading wave.
import { forwardRef, type ReactNode } from "react";
import { Button as AriaButton, type ButtonProps as AriaButtonProps } from "react-aria-components";
import { t, useLanguage } from "../i18n";

export function LoadingWave({ static: isStatic = false }: { static?: boolean }) {
  return (
    <svg className="loading-wave" viewBox="0 0 24 16" aria-hidden="true" data-static={isStatic || undefined}>
      <path d="M1 8c3-6 5-6 8 0s5 6 8 0 4-5 6-2" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

export type ButtonVariant = "primary" | "secondary" | "link" | "icon" | "danger";

export interface ButtonProps extends Omit<AriaButtonProps, "children" | "className"> {
  variant?: ButtonVariant;
  pending?: boolean;
  pendingLabel?: string;
  fullWidth?: boolean;
  className?: string;
  children?: ReactNode;
}

// A pending button takes no presses, is marked busy and shows the loading wave with its pending label.
// It stays focusable (aria-disabled, not disabled): a button that goes pending under the keyboard keeps
// the focus, which would otherwise fall to the page's body, outside the dialog it was in. A pending
// submit button submits nothing either (its form's Enter included).
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", pending = false, pendingLabel, fullWidth, className, children, isDisabled, ...rest },
  ref,
) {
  useLanguage();
  const { onPress, onPressStart, onPressEnd, onPressChange, onPressUp, type, ...others } = rest;
  const presses = pending ? {} : { onPress, onPressStart, onPressEnd, onPressChange, onPressUp };
  return (
    <AriaButton
      {...others}
      {...presses}
      ref={ref}
      type={pending && !isDisabled && type === "submit" ? "button" : type}
      className={["button", className].filter(Boolean).join(" ")}
      data-variant={variant}
      data-full-width={fullWidth || undefined}
      data-busy={pending || undefined}
      isDisabled={isDisabled}
      aria-disabled={pending && !isDisabled ? true : undefined}
      aria-busy={pending || undefined}
    >
      {pending ? (
        <>
          <LoadingWave />
          <span>{pendingLabel ?? t("Working…")}</span>
        </>
      ) : (
        children
      )}
    </AriaButton>
  );
});
