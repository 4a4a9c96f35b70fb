// Adding or editing one appointment. It replaces the list while open; the date
// and time are the user's local ones and travel as UTC.
import { useEffect, useRef, useState } from "react";
import { type Appointment, type Condition } from "../bridge";
import { Button } from "../components/Button";
import { ConditionSelect } from "../components/ConditionSelect";
import { ErrorBox, FieldError } from "../components/ErrorBox";
import { DateField } from "../components/DateField";
import { Field, TextInput } from "../components/Field";
import { useUnsavedDraft } from "../components/Modal";
import { TEXTAREA } from "../journal/JournalEntryForm";
import { useRecordSave } from "../lib/useRecordSave";
import { useApi } from "../shell/ApiContext";
import { APPOINTMENT_TYPES, appointmentFormValues, appointmentRecord, type AppointmentFormValues } from "./appointments";

export interface AppointmentFormProps {
  appointment: Appointment | null;
  /** Put the cursor in "After: what happened" rather than the title. */
  focusAfterNotes?: boolean;
  conditions: Condition[];
  onSaved: (saved: Appointment) => void;
  onCancel: () => void;
}

export function AppointmentForm({ appointment, focusAfterNotes = false, conditions, onSaved, onCancel }: AppointmentFormProps) {
  const api = useApi();
  const [initial] = useState<AppointmentFormValues>(() => appointmentFormValues(appointment));
  const [values, setValues] = useState<AppointmentFormValues>(initial);
  useUnsavedDraft(JSON.stringify(values) !== JSON.stringify(initial));
  const { busy, error, submit, form, message, fieldError, fieldProps, fieldFilled } = useRecordSave(
    () => appointmentRecord(values),
    (record) => (appointment ? api.updateAppointment(appointment.id, record) : api.createAppointment(record)),
    onSaved,
  );
  const set = (patch: Partial<AppointmentFormValues>) => setValues((v) => ({ ...v, ...patch }));
  const refusal = (name: keyof AppointmentFormValues) => {
    const text = fieldError(name);
    return text && message ? <FieldError key={message.key} id={message.id}>{text}</FieldError> : null;
  };
  const titleRef = useRef<HTMLInputElement>(null);
  const afterRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    (focusAfterNotes ? afterRef.current : titleRef.current)?.focus();
    // Only when the form opens.
  }, []);

  return (
    <form ref={form} onSubmit={submit} noValidate className="flex flex-col gap-4" aria-labelledby="appointment-form-heading">
      <h3 id="appointment-form-heading" className="text-base font-semibold">
        {appointment ? "Edit appointment" : "New appointment"}
      </h3>
      {error && message && (
        <ErrorBox key={message.key} id={message.id}>
          {error}
        </ErrorBox>
      )}
      <Field label="Title">
        {(ids) => (
          <>
            <TextInput
              {...ids}
              {...fieldProps("title", ids["aria-describedby"])}
              ref={titleRef}
              placeholder="e.g. C&P Exam"
              value={values.title}
              onChange={(e) => {
                set({ title: e.target.value });
                if (e.target.value.trim() !== "") fieldFilled("title");
              }}
            />
            {refusal("title")}
          </>
        )}
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field label="Type">
          {(ids) => (
            <select {...ids} className={TEXTAREA} value={values.apptType} onChange={(e) => set({ apptType: e.target.value })}>
              <option value="">— None —</option>
              {APPOINTMENT_TYPES.map((t) => (
                <option key={t} value={t}>
                  {t}
                </option>
              ))}
            </select>
          )}
        </Field>
      </div>
      <Field label="Date & time">
        {(ids) => (
          <>
            <div className="flex flex-wrap gap-2">
              <div className="min-w-[11rem] flex-[3]">
                <DateField
                  {...ids}
                  {...fieldProps("date", ids["aria-describedby"])}
                  value={values.date}
                  onChange={(date) => {
                    set({ date });
                    if (date !== "") fieldFilled("date");
                  }}
                />
              </div>
              <TextInput
                {...fieldProps("time", ids["aria-describedby"])}
                type="time"
                aria-label="Time"
                className="!w-auto min-w-[8rem] flex-[2]"
                value={values.time}
                onChange={(e) => {
                  set({ time: e.target.value });
                  if (e.target.value !== "") fieldFilled("time");
                }}
              />
            </div>
            {refusal("date")}
            {refusal("time")}
          </>
        )}
      </Field>
      <Field label="Location">
        {(ids) => <TextInput {...ids} placeholder="Clinic, address, or video link" value={values.location} onChange={(e) => set({ location: e.target.value })} />}
      </Field>
      <Field label="Related condition">
        {(ids) => (
          <ConditionSelect
            {...ids}
            className={TEXTAREA}
            conditions={conditions}
            value={values.conditionId ? Number(values.conditionId) : null}
            onChange={(id) => set({ conditionId: id === null ? "" : String(id) })}
            noneLabel="— None —"
          />
        )}
      </Field>
      <Field label="Before: what to bring or mention">
        {(ids) => <textarea {...ids} rows={2} className={TEXTAREA} value={values.notesBefore} onChange={(e) => set({ notesBefore: e.target.value })} />}
      </Field>
      <Field label="After: what happened">
        {(ids) => (
          <textarea
            {...ids}
            ref={afterRef}
            rows={2}
            className={TEXTAREA}
            placeholder="Fill this in after the appointment."
            value={values.notesAfter}
            onChange={(e) => set({ notesAfter: e.target.value })}
          />
        )}
      </Field>
      <div className="flex gap-2">
        <Button type="submit" variant="primary" disabled={busy}>
          {busy ? "Saving…" : appointment ? "Save changes" : "Add appointment"}
        </Button>
        <Button onClick={onCancel}>Cancel</Button>
      </div>
    </form>
  );
}
