// A labelled form field with an optional hint. The label and the hint are tied
// to the control for assistive technology through the ids it hands down.
import { forwardRef, useCallback, useEffect, useId, useRef, useState, type ForwardedRef, type InputHTMLAttributes, type ReactNode } from "react";
import { keyName } from "../lib/keys";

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

type InputProps = InputHTMLAttributes<HTMLInputElement>;
type Marks = { "data-empty"?: ""; "data-editing"?: ""; "data-focused"?: "" };

/** Keys that move the keyboard on or confirm, rather than type into a field. */
const NOT_TYPING = new Set(["Tab", "Shift", "Control", "Alt", "Meta", "Escape", "Enter"]);

/**
 * What an empty time field needs to look empty: WebKit draws one with a time
 * in grey, which reads as a chosen time, so the stylesheet hides its parts
 * while it is marked "data-empty" and not "data-editing". "data-editing" is set by the first key typed into the field
 * and taken off when it loses the keyboard: a field the keyboard only passes
 * through, or that a refused form focuses, still looks empty. The marks are
 * attributes the field keeps itself, from the native events: WebKit does not
 * draw a field's parts again when only its focus changes, and sends no
 * "focusin" for these fields (React's onFocus never runs). A field whose value
 * the caller does not hold is empty while what the user entered is no whole
 * time (the engine's value is then "").
 *
 * "data-focused" marks the field while it has the keyboard, from the same
 * native events, and the stylesheet draws the focus ring from it: WebKit puts
 * the focus on a part inside the field, so the page's focus ring rule never
 * draws around the field itself, and the part's own highlight is hidden with
 * the rest of an empty field's parts.
 */
function useDateMarks(props: InputProps, forwarded: ForwardedRef<HTMLInputElement>): { ref: (el: HTMLInputElement | null) => void; marks: Marks; onChange?: InputProps["onChange"] } {
  const isDate = props.type === "time";
  const own = useRef<HTMLInputElement | null>(null);
  const [editing, setEditing] = useState(false);
  const [focused, setFocused] = useState(false);
  const [ownValue, setOwnValue] = useState(() => String(props.defaultValue ?? ""));
  const ref = useCallback(
    (el: HTMLInputElement | null) => {
      own.current = el;
      if (typeof forwarded === "function") forwarded(el);
      else if (forwarded) forwarded.current = el;
    },
    [forwarded],
  );
  useEffect(() => {
    const el = own.current;
    if (!isDate || !el) return;
    const typed = (e: KeyboardEvent) => {
      if (!NOT_TYPING.has(keyName(e))) setEditing(true);
    };
    const left = () => setEditing(false);
    el.addEventListener("keydown", typed);
    el.addEventListener("blur", left);
    return () => {
      el.removeEventListener("keydown", typed);
      el.removeEventListener("blur", left);
    };
  }, [isDate]);
  useEffect(() => {
    const el = own.current;
    if (!isDate || !el) return;
    const entered = () => setFocused(true);
    const gone = () => setFocused(false);
    el.addEventListener("focus", entered);
    el.addEventListener("blur", gone);
    if (el.matches(":focus")) setFocused(true);
    return () => {
      el.removeEventListener("focus", entered);
      el.removeEventListener("blur", gone);
    };
  }, [isDate]);
  if (!isDate) return { ref, marks: {} };
  const value = props.value === undefined ? ownValue : props.value;
  const { onChange } = props;
  return {
    ref,
    marks: {
      ...(value === "" || value === null ? { "data-empty": "" } : {}),
      ...(editing ? { "data-editing": "" } : {}),
      ...(focused ? { "data-focused": "" } : {}),
    },
    onChange: (e) => {
      setOwnValue(e.currentTarget.value);
      onChange?.(e);
    },
  };
}

export const TextInput = forwardRef<HTMLInputElement, InputProps>(function TextInput({ className = "", ...rest }, forwarded) {
  const { ref, marks, onChange } = useDateMarks(rest, forwarded);
  return (
    <input
      ref={ref}
      className={`w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)] disabled:opacity-60 ${className}`}
      {...rest}
      {...marks}
      {...(onChange ? { onChange } : {})}
    />
  );
});
