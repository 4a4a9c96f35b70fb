// The "Related condition" select of a document form, with "+ Add new
// condition…", which creates a condition in place and chooses it.
import { useRef, useState } from "react";
import { normalizeCommandError, type Condition } from "../bridge";
import { Button } from "../components/Button";
import { TextInput, type ControlIds } from "../components/Field";
import { useApi } from "../shell/ApiContext";
import { keyName } from "../lib/keys";

const ADD = "__add";

export interface ConditionPickerProps extends ControlIds {
  conditions: readonly Condition[];
  value: number | null;
  onChange: (id: number | null) => void;
  /** A condition created here, for the caller's list. */
  onCreated: (c: Condition) => void;
  disabled?: boolean;
}

export function ConditionPicker({ conditions, value, onChange, onCreated, disabled, ...ids }: ConditionPickerProps) {
  const api = useApi();
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The name field goes once it is done with: the list takes the keyboard back.
  const select = useRef<HTMLSelectElement>(null);

  const add = async () => {
    const trimmed = name.trim();
    if (trimmed === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const made = await api.createCondition(trimmed, false);
      onCreated(made);
      onChange(made.id);
      select.current?.focus();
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
        {...ids}
        ref={select}
        disabled={disabled}
        value={adding ? ADD : value === null ? "" : String(value)}
        onChange={(e) => {
          const v = e.target.value;
          if (v === ADD) {
            setAdding(true);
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
        <option value={ADD}>+ Add new condition…</option>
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
                if (keyName(e) === "Enter") {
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
                select.current?.focus();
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
