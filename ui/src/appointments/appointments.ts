// The appointment form's rules and the names of the files the panel saves.
import type { Appointment, NewAppointment } from "../bridge";
import { localDatetimeToUtcIso, toLocalDatetimeInput } from "../lib/dates";

export const APPOINTMENT_TYPES = ["C&P Exam", "VA Medical", "Private Medical", "VSO/Attorney", "Other"] as const;

export interface AppointmentFormValues {
  title: string;
  /** One of APPOINTMENT_TYPES, or "" for none. */
  apptType: string;
  /** The local date (YYYY-MM-DD) and time (HH:MM), "" while not given. */
  date: string;
  time: string;
  location: string;
  /** A condition id as text, or "" for none. */
  conditionId: string;
  notesBefore: string;
  notesAfter: string;
}

export const TITLE_REQUIRED = "Please enter a title.";
export const WHEN_REQUIRED = "Please pick a date and time.";

const orNull = (text: string) => {
  const t = text.trim();
  return t ? t : null;
};

/**
 * The record to send (the local time as UTC), or the sentence that refuses the
 * form with the field at fault (a key of the form's values).
 */
export function appointmentRecord(v: AppointmentFormValues): { record: Required<NewAppointment> } | { error: string; field: keyof AppointmentFormValues } {
  const title = v.title.trim();
  if (!title) return { error: TITLE_REQUIRED, field: "title" };
  if (!v.date) return { error: WHEN_REQUIRED, field: "date" };
  const scheduledAt = v.time ? localDatetimeToUtcIso(`${v.date}T${v.time}`) : "";
  if (!scheduledAt) return { error: WHEN_REQUIRED, field: "time" };
  return {
    record: {
      title,
      apptType: v.apptType || null,
      location: orNull(v.location),
      scheduledAt,
      notesBefore: orNull(v.notesBefore),
      notesAfter: orNull(v.notesAfter),
      relatedConditionId: v.conditionId ? Number(v.conditionId) : null,
    },
  };
}

/** The form's values for a new appointment, or for editing `a` (its time shown in local time). */
export function appointmentFormValues(a: Appointment | null): AppointmentFormValues {
  if (!a) return { title: "", apptType: "", date: "", time: "", location: "", conditionId: "", notesBefore: "", notesAfter: "" };
  const [date = "", time = ""] = toLocalDatetimeInput(a.scheduledAt).split("T");
  return {
    title: a.title,
    apptType: a.apptType ?? "",
    date,
    time,
    location: a.location ?? "",
    conditionId: a.relatedConditionId !== null ? String(a.relatedConditionId) : "",
    notesBefore: a.notesBefore ?? "",
    notesAfter: a.notesAfter ?? "",
  };
}

/** The title with the characters file systems refuse (\ / : * ? " < > |) replaced by "_". */
export function safeFileName(title: string): string {
  return title.replace(/[\\/:*?"<>|]/g, "_");
}
