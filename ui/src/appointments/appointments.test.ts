import { describe, expect, it } from "vitest";
import { appointmentFormValues, appointmentRecord, safeFileName, type AppointmentFormValues } from "./appointments";

const base: AppointmentFormValues = { title: "  C&P Exam  ", apptType: "", date: "2025-07-15", time: "09:00", location: " ", conditionId: "", notesBefore: "", notesAfter: "" };

describe("appointment form", () => {
  it.each([
    ["an empty title", { title: "   " }, "Please enter a title.", "title"],
    ["no date and time", { date: "", time: "" }, "Please pick a date and time.", "date"],
    ["no date", { date: "" }, "Please pick a date and time.", "date"],
    ["no time", { time: "" }, "Please pick a date and time.", "time"],
    ["a broken time", { time: "9" }, "Please pick a date and time.", "time"],
  ])("refuses %s", (_, patch, message, field) => {
    expect(appointmentRecord({ ...base, ...patch })).toEqual({ error: message, field });
  });

  it("sends trimmed texts, nulls for blanks, the type and the condition", () => {
    const out = appointmentRecord({ ...base, apptType: "VA Medical", conditionId: "4", notesBefore: " Bring brace ", notesAfter: "\n", location: " Clinic 2 " });
    expect("record" in out && out.record).toMatchObject({ title: "C&P Exam", apptType: "VA Medical", location: "Clinic 2", notesBefore: "Bring brace", notesAfter: null, relatedConditionId: 4 });
    const bare = appointmentRecord(base);
    expect("record" in bare && bare.record).toMatchObject({ apptType: null, location: null, notesBefore: null, notesAfter: null, relatedConditionId: null });
  });

  it("editing shows the stored values", () => {
    expect(appointmentFormValues({ id: 1, title: "T", apptType: "Other", location: null, scheduledAt: "bad", notesBefore: "b", notesAfter: null, relatedConditionId: 2 })).toEqual({
      title: "T",
      apptType: "Other",
      date: "",
      time: "",
      location: "",
      conditionId: "2",
      notesBefore: "b",
      notesAfter: "",
    });
  });
});

describe("safe file name", () => {
  it.each([
    ["C&P Exam: knee/back", "C&P Exam_ knee_back"],
    ['a\\b*c?d"e<f>g|h', "a_b_c_d_e_f_g_h"],
    ["Plain title", "Plain title"],
  ])("%s → %s", (title, name) => expect(safeFileName(title)).toBe(name));
});
