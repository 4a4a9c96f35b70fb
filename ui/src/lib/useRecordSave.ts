// The save step of a record form: check the typed values, send the record,
// and keep everything typed when the check or the save fails. One save at a
// time; a late answer never touches a form that has closed.
//
// A refusal is never left out of sight: a check that names the field at fault
// shows its sentence under that field, marks the field invalid and described
// by the sentence, and puts the keyboard there; any other failure shows in the
// form's own box, which is scrolled into view. Each refusal is announced anew,
// also when the same sentence comes twice.
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { normalizeCommandError } from "../bridge";
import { useAlive } from "./useAlive";

export type RecordOutcome<R> = { record: R } | { error: string; field?: string };

interface Refusal {
  message: string;
  /** The field at fault (its "data-field"), or null for the form as a whole. */
  field: string | null;
  /** Raised on every refusal, so the message is put in anew and read again. */
  attempt: number;
}

/** `onSaved` gets what the save answered (the stored record). */
export function useRecordSave<R, S = unknown>(check: () => RecordOutcome<R>, save: (record: R) => Promise<S>, onSaved: (saved: S) => void) {
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const attempts = useRef(0);
  const form = useRef<HTMLFormElement>(null);
  const messageId = useId();

  const refuse = (message: string | null, field: string | null = null) => {
    if (message === null) {
      setRefusal(null);
      return;
    }
    attempts.current += 1;
    setRefusal({ message, field, attempt: attempts.current });
  };

  // Once the refusal is shown: the keyboard to the field at fault, and the
  // sentence into view.
  useEffect(() => {
    if (!refusal) return;
    const root = form.current;
    const field = refusal.field && root ? root.querySelector<HTMLElement>(`[data-field="${refusal.field}"]`) : null;
    // The field with its label (the block its label heads), then the sentence.
    field?.focus({ preventScroll: true });
    (field?.parentElement ?? field)?.scrollIntoView?.({ block: "nearest" });
    document.getElementById(messageId)?.scrollIntoView?.({ block: "nearest" });
  }, [refusal, messageId]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const outcome = check();
    if ("error" in outcome) {
      refuse(outcome.error, outcome.field ?? null);
      return;
    }
    setRefusal(null);
    setBusy(true);
    try {
      const saved = await save(outcome.record);
      if (alive.current) onSaved(saved);
    } catch (err) {
      if (alive.current) refuse(normalizeCommandError(err).message);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const fieldError = (name: string) => (refusal && refusal.field === name ? refusal : null);

  return {
    alive,
    busy,
    /** Goes on the form element. */
    form,
    /** A failure of the form as a whole (shown in its box), or null. */
    error: refusal && refusal.field === null ? refusal.message : null,
    /** Shows `message` in the form's box (null clears it). */
    setError: (message: string | null) => refuse(message),
    /** The id and key of the element that shows the current message. */
    message: refusal ? { id: messageId, key: refusal.attempt } : null,
    /** The field `name` now holds what its refusal asked for: its sentence goes. */
    fieldFilled: (name: string) => setRefusal((r) => (r && r.field === name ? null : r)),
    /** The sentence refusing the field `name`, or null. */
    fieldError: (name: string) => fieldError(name)?.message ?? null,
    /**
     * Properties for the control of field `name`, merged with the ids its label
     * handed down: its key, and while it is refused, invalid and described by
     * the sentence too.
     */
    fieldProps: (name: string, describedBy?: string) => {
      const refused = fieldError(name) !== null;
      const ids = [describedBy, refused ? messageId : undefined].filter(Boolean).join(" ");
      return { "data-field": name, "aria-invalid": refused || undefined, "aria-describedby": ids || undefined };
    },
    submit,
  };
}
