// The category chips of a document form: one toggle per category in table
// order; the first chosen is the primary category.
import { useId } from "react";
import { DOCUMENT_CATEGORIES } from "../bridge";
import { pickCategory } from "./categories";

export interface CategoryPickerProps {
  value: readonly string[];
  onChange: (next: string[]) => void;
  disabled?: boolean;
}

export function CategoryPicker({ value, onChange, disabled }: CategoryPickerProps) {
  const id = useId();
  return (
    <div role="group" aria-labelledby={`${id}-label`} aria-describedby={`${id}-hint`} className="flex flex-col gap-1.5">
      <p id={`${id}-label`} className="text-sm font-semibold">
        Category
      </p>
      <p id={`${id}-hint`} className="text-sm text-[var(--lk-muted)]">
        Pick all that fit.
      </p>
      <div className="flex flex-wrap gap-1.5">
        {DOCUMENT_CATEGORIES.map((c) => {
          const on = value.includes(c);
          return (
            <button
              key={c}
              type="button"
              aria-pressed={on}
              disabled={disabled}
              onClick={() => onChange(pickCategory(value, c))}
              className={`rounded-full border px-2.5 py-1 text-xs font-medium ${
                on ? "border-[var(--lk-accent-bg)] bg-[var(--lk-accent-bg)] text-[var(--lk-accent-fg)]" : "border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] text-[var(--lk-fg)]"
              }`}
            >
              {on && <span aria-hidden="true">✓ </span>}
              {c}
            </button>
          );
        })}
      </div>
    </div>
  );
}
