// A labelled form field with an optional hint. The label and the hint are tied
// to the control for assistive technology through the ids it hands down.
import { forwardRef, useId, type InputHTMLAttributes, type ReactNode } from "react";

export interface ControlIds {
  id: string;
  "aria-describedby"?: string;
}

export function Field({ label, hint, children, className = "" }: { label: ReactNode; hint?: ReactNode; children: (ids: ControlIds) => ReactNode; className?: string }) {
  const id = useId();
  const hintId = `${id}-hint`;
  return (
    <div className={`flex flex-col gap-1.5 ${className}`}>
      <label htmlFor={id} className="text-sm font-semibold">
        {label}
      </label>
      {hint && (
        <p id={hintId} className="text-sm text-[var(--lk-muted)]">
          {hint}
        </p>
      )}
      {children({ id, "aria-describedby": hint ? hintId : undefined })}
    </div>
  );
}

/**
 * Marks an empty date or date-and-time field: WebKit draws one with today's
 * date (and a time) in grey, which reads as a chosen date, so the stylesheet
 * hides its parts until it is focused.
 */
const emptyDate = (props: InputHTMLAttributes<HTMLInputElement>) =>
  (props.type === "date" || props.type === "datetime-local") && (props.value === "" || props.value == null) ? { "data-empty": "" } : {};

export const TextInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function TextInput({ className = "", ...rest }, ref) {
  return (
    <input
      ref={ref}
      className={`w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)] disabled:opacity-60 ${className}`}
      {...emptyDate(rest)}
      {...rest}
    />
  );
});

/** A date field (value YYYY-MM-DD, or "" when empty) in the caller's style; an empty one looks empty. */
export const DateInput = forwardRef<HTMLInputElement, Omit<InputHTMLAttributes<HTMLInputElement>, "type">>(function DateInput(props, ref) {
  return <input ref={ref} type="date" {...emptyDate({ ...props, type: "date" })} {...props} />;
});
