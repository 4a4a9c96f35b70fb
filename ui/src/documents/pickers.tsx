// The category chips and the related-condition select that the document drawer
// and the import dialog share.
import { useId, useState } from "react";
import { DOCUMENT_CATEGORIES, normalizeCommandError, type Condition } from "../bridge";
import { Button } from "../components/Button";
import { TextInput } from "../components/Field";
import { useApi } from "../shell/ApiContext";

const OTHER = "Other";

function inTableOrder(list: Iterable<string>): string[] {
  const chosen = new Set(list);
  return DOCUMENT_CATEGORIES.filter((c) => chosen.has(c));
}

/** A stored category list as the picker shows it: known categories in table order, else ["Other"]. */
export function normalizeCategories(stored: readonly string[]): string[] {
  const known = inTableOrder(stored);
  return known.length > 0 ? known : [OTHER];
}

/**
 * The list after the user presses `category`: "Other" stands alone; a chosen
 * category is removed; another is added in place of "Other". Never empty,
 * always in table order; the first entry is the primary category.
 */
export function toggleCategory(current: readonly string[], category: string): string[] {
  if (category === OTHER) return [OTHER];
  const next = current.includes(category) ? current.filter((c) => c !== category) : [...current.filter((c) => c !== OTHER), category];
  const ordered = inTableOrder(next);
  return ordered.length > 0 ? ordered : [OTHER];
}

export function CategoryPicker({ value, onChange }: { value: string[]; onChange: (next: string[]) => void }) {
  const id = useId();
  return (
    <fieldset className="flex flex-col gap-1.5">
      <legend className="text-sm font-semibold">Category</legend>
      <p id={`${id}-hint`} className="text-sm text-[var(--lk-muted)]">
        Pick all that fit.
      </p>
      <div className="mt-1 flex flex-wrap gap-1.5" aria-describedby={`${id}-hint`}>
        {DOCUMENT_CATEGORIES.map((c) => {
          const on = value.includes(c);
          return (
            <button
              key={c}
              type="button"
              aria-pressed={on}
              onClick={() => onChange(toggleCategory(value, c))}
              className={`rounded-full border px-2.5 py-1 text-xs ${
                on
                  ? "border-[var(--lk-accent-bg)] bg-[var(--lk-accent-bg)] text-[var(--lk-accent-fg)]"
                  : "border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] text-[var(--lk-fg)]"
              }`}
            >
              {on && <span aria-hidden="true">✓ </span>}
              {c}
            </button>
          );
        })}
      </div>
    </fieldset>
  );
}

const ADD_NEW = "__add__";

export interface ConditionPickerProps {
  /** The control's id (for its label). */
  id?: string;
  "aria-describedby"?: string;
  value: number | null;
  onChange: (id: number | null) => void;
  conditions: Condition[];
  /** A condition created here joins the caller's list. */
  onCreated: (c: Condition) => void;
}

export function ConditionPicker({ id, value, onChange, conditions, onCreated, ...rest }: ConditionPickerProps) {
  const api = useApi();
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const add = async () => {
    const trimmed = name.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setError(null);
    try {
      const created = await api.createCondition(trimmed, false);
      if (!conditions.some((c) => c.id === created.id)) onCreated(created);
      onChange(created.id);
      setAdding(false);
      setName("");
    } catch (e) {
      setError(normalizeCommandError(e).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <select
        id={id}
        aria-describedby={rest["aria-describedby"]}
        value={adding ? ADD_NEW : value === null ? "" : String(value)}
        onChange={(e) => {
          const v = e.target.value;
          if (v === ADD_NEW) {
            setAdding(true);
            setError(null);
            return;
          }
          setAdding(false);
          onChange(v === "" ? null : Number(v));
        }}
        className="w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)]"
      >
        <option value="">— None —</option>
        {conditions.map((c) => (
          <option key={c.id} value={String(c.id)}>
            {c.name}
            {c.isServiceConnected ? " (service-connected)" : ""}
          </option>
        ))}
        <option value={ADD_NEW}>+ Add new condition…</option>
      </select>
      {adding && (
        <div className="flex flex-col gap-1.5">
          <div className="flex gap-2">
            <TextInput
              aria-label="New condition name"
              placeholder="e.g. Tinnitus"
              value={name}
              autoFocus
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void add();
                }
              }}
            />
            <Button onClick={() => void add()} disabled={name.trim() === "" || busy}>
              Add
            </Button>
            <Button
              onClick={() => {
                setAdding(false);
                setName("");
                setError(null);
              }}
            >
              Cancel
            </Button>
          </div>
          {error && (
            <p role="alert" className="text-sm text-[var(--lk-danger)]">
              {error}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
