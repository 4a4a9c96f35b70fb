// The save step of a record form: check the typed values, send the record,
// and keep everything typed when the check or the save fails. One save at a
// time; a late answer never touches a form that has closed.
import { useState, type FormEvent } from "react";
import { normalizeCommandError } from "../bridge";
import { useAlive } from "./useAlive";

export type RecordOutcome<R> = { record: R } | { error: string };

/** `onSaved` gets what the save answered (the stored record). */
export function useRecordSave<R, S = unknown>(check: () => RecordOutcome<R>, save: (record: R) => Promise<S>, onSaved: (saved: S) => void) {
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const outcome = check();
    if ("error" in outcome) {
      setError(outcome.error);
      return;
    }
    setError(null);
    setBusy(true);
    try {
      const saved = await save(outcome.record);
      if (alive.current) onSaved(saved);
    } catch (err) {
      if (alive.current) setError(normalizeCommandError(err).message);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return { alive, busy, error, setError, submit };
}
