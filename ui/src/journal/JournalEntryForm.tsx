// Writing or editing one journal entry. It replaces the list while open; a
// refused or failed save keeps everything typed.
import { useEffect, useRef, useState } from "react";
import { normalizeCommandError, type Condition, type SymptomEntry } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox, FieldError } from "../components/ErrorBox";
import { DateField } from "../components/DateField";
import { Field, TextInput } from "../components/Field";
import { useUnsavedDraft } from "../components/Modal";
import { todayLocalDate } from "../lib/dates";
import { useRecordSave } from "../lib/useRecordSave";
import { useApi } from "../shell/ApiContext";
import { entryRecord, initialFormValues, type ConditionChoice, type EntryFormValues } from "./journal";
import { keyName } from "../lib/keys";

export interface JournalEntryFormProps {
  /** The entry being edited, or null for a new one. */
  entry: SymptomEntry | null;
  defaultDate: string;
  conditions: Condition[];
  /** A condition made from the form: the panel adds it to its list. */
  onConditionCreated: (c: Condition) => void;
  onSaved: (saved: SymptomEntry) => void;
  onCancel: () => void;
}

export const TEXTAREA =
  "w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)]";

function choiceValue(c: ConditionChoice): string {
  return c.kind === "id" ? String(c.id) : c.kind;
}

export function JournalEntryForm({ entry, defaultDate, conditions, onConditionCreated, onSaved, onCancel }: JournalEntryFormProps) {
  const api = useApi();
  const [initial] = useState<EntryFormValues>(() => initialFormValues(entry, defaultDate));
  const [values, setValues] = useState<EntryFormValues>(initial);
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState("");
  useUnsavedDraft(JSON.stringify(values) !== JSON.stringify(initial) || newName.trim() !== "");
  const { alive, busy, error, setError, submit, form, message, fieldError, fieldProps, fieldFilled } = useRecordSave(
    () => entryRecord(values, todayLocalDate()),
    (record) => (entry ? api.updateSymptomEntry(entry.id, record) : api.createSymptomEntry(record)),
    onSaved,
  );
  const legacy = entry && entry.relatedConditionId === null && entry.condition ? entry.condition : null;
  const set = (patch: Partial<EntryFormValues>) => setValues((v) => ({ ...v, ...patch }));
  const refusal = (name: keyof EntryFormValues) => {
    const text = fieldError(name);
    return text && message ? <FieldError key={message.key} id={message.id}>{text}</FieldError> : null;
  };
  const dateRef = useRef<HTMLInputElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  // The form takes the list's place in a panel that may be scrolled far down:
  // it opens at its heading, the cursor in the date just below.
  useEffect(() => {
    headingRef.current?.scrollIntoView?.({ block: "nearest" });
    dateRef.current?.focus({ preventScroll: true });
  }, []);
  // Once the inline name field gives way to the list again, the list takes the
  // keyboard (showing the condition just made, wherever it sorts).
  const selectRef = useRef<HTMLSelectElement>(null);
  const [backToSelect, setBackToSelect] = useState(false);
  useEffect(() => {
    if (!backToSelect || adding) return;
    setBackToSelect(false);
    selectRef.current?.focus();
  }, [backToSelect, adding]);
  const closeAdding = () => {
    setAdding(false);
    setNewName("");
    setBackToSelect(true);
  };

  const chooseCondition = (value: string) => {
    if (value === "new") {
      setAdding(true);
      return;
    }
    if (value === "none") set({ condition: { kind: "none" } });
    else if (value === "legacy" && legacy) set({ condition: { kind: "legacy", text: legacy } });
    else set({ condition: { kind: "id", id: Number(value) } });
  };

  const addCondition = async () => {
    const name = newName.trim();
    if (!name) return;
    setError(null);
    try {
      const created = await api.createCondition(name, false);
      if (!alive.current) return;
      onConditionCreated(created);
      set({ condition: { kind: "id", id: created.id } });
      closeAdding();
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    }
  };

  return (
    <form ref={form} onSubmit={submit} noValidate className="flex flex-col gap-4" aria-labelledby="journal-form-heading">
      <h3 ref={headingRef} id="journal-form-heading" className="text-base font-semibold">
        {entry ? "Edit entry" : "New entry"}
      </h3>
      {error && message && (
        <ErrorBox key={message.key} id={message.id}>
          {error}
        </ErrorBox>
      )}
      <Field label="Date of symptoms">
        {(ids) => (
          <>
            <DateField
              {...ids}
              {...fieldProps("entryDate", ids["aria-describedby"])}
              max={todayLocalDate()}
              value={values.entryDate}
              onChange={(entryDate) => {
                set({ entryDate });
                // A date that the save would take puts the refusal away.
                if (entryDate !== "" && entryDate <= todayLocalDate()) fieldFilled("entryDate");
              }}
              ref={dateRef}
            />
            {refusal("entryDate")}
          </>
        )}
      </Field>
      <Field label="Condition">
        {(ids) =>
          adding ? (
            <div className="flex flex-wrap gap-2">
              <TextInput
                {...ids}
                className="!w-auto flex-1"
                placeholder="e.g. Lower back pain"
                value={newName}
                autoFocus
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={(e) => {
                  if (keyName(e) === "Enter") {
                    e.preventDefault();
                    void addCondition();
                  }
                }}
              />
              <Button onClick={() => void addCondition()} disabled={!newName.trim()}>
                Add
              </Button>
              <Button onClick={closeAdding}>Cancel</Button>
            </div>
          ) : (
            <select {...ids} ref={selectRef} className={TEXTAREA} value={choiceValue(values.condition)} onChange={(e) => chooseCondition(e.target.value)}>
              <option value="none">— None —</option>
              {legacy && <option value="legacy">{legacy}</option>}
              {conditions.map((c) => (
                <option key={c.id} value={String(c.id)}>
                  {c.name}
                  {c.isServiceConnected ? " (service-connected)" : ""}
                </option>
              ))}
              <option value="new">+ Add new condition…</option>
            </select>
          )
        }
      </Field>
      <fieldset className="flex flex-col gap-2">
        <legend className="text-sm font-semibold">Severity</legend>
        <div className="flex items-center gap-3">
          <label className="inline-flex items-center gap-2 text-sm">
            <input type="checkbox" role="switch" checked={values.rate} onChange={(e) => set({ rate: e.target.checked })} className="h-4 w-4" />
            Rate
          </label>
          <input
            type="range"
            min={1}
            max={10}
            step={1}
            aria-label="Severity from 1 to 10"
            disabled={!values.rate}
            value={values.severity}
            onChange={(e) => set({ severity: Number(e.target.value) })}
            className="flex-1 accent-[var(--lk-accent)] disabled:opacity-50"
          />
          <output className="w-8 text-right text-sm font-semibold" aria-live="polite">
            {values.rate ? values.severity : "—"}
          </output>
        </div>
      </fieldset>
      <Field label="Description">
        {(ids) => (
          <>
            <textarea
              {...ids}
              {...fieldProps("description", ids["aria-describedby"])}
              rows={3}
              className={TEXTAREA}
              placeholder="What you experienced, in your own words."
              value={values.description}
              onChange={(e) => {
                set({ description: e.target.value });
                if (e.target.value.trim() !== "") fieldFilled("description");
              }}
            />
            {refusal("description")}
          </>
        )}
      </Field>
      <Field label="Impact on work / daily life" hint="Optional but valuable for the record.">
        {(ids) => <textarea {...ids} rows={2} className={TEXTAREA} value={values.impact} onChange={(e) => set({ impact: e.target.value })} />}
      </Field>
      <Field label="Duration (hours)" hint="Optional.">
        {(ids) => (
          <>
            <TextInput
              {...ids}
              {...fieldProps("duration", ids["aria-describedby"])}
              type="number"
              min={0}
              step={0.5}
              placeholder="e.g. 4"
              value={values.duration}
              onChange={(e) => set({ duration: e.target.value })}
              className="!w-40"
            />
            {refusal("duration")}
          </>
        )}
      </Field>
      <div className="flex gap-2">
        <Button type="submit" variant="primary" disabled={busy}>
          {busy ? "Saving…" : entry ? "Save changes" : "Add entry"}
        </Button>
        <Button onClick={onCancel}>Cancel</Button>
      </div>
    </form>
  );
}
