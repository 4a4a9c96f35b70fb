// The common record types a condition's file is checked against: which of them
// the documents and appointments linked to the condition already hold. An
// inventory for the user, not a statement of what any claim requires.
import type { Appointment, Document } from "../bridge";

export interface EvidenceItem {
  label: string;
  /** Any of these document categories (primary or extra) gathers the item. */
  categories: string[];
  /** An appointment of this type gathers the item. */
  appointmentType?: string;
}

export const EVIDENCE_ITEMS: readonly EvidenceItem[] = [
  { label: "DD-214 / separation docs", categories: ["DD-214 / Separation Docs"] },
  { label: "Service treatment records", categories: ["Service Treatment Records"] },
  { label: "Current diagnosis (medical records)", categories: ["VA Medical Records", "Private Medical Records"] },
  { label: "Nexus letter / DBQ", categories: ["Nexus Letters / DBQs"] },
  { label: "Buddy / lay statement", categories: ["Buddy/Lay Statements"] },
  { label: "Personal statement", categories: ["Personal Statements"] },
  { label: "C&P exam", categories: [], appointmentType: "C&P Exam" },
];

/** The labels gathered and still missing, each in EVIDENCE_ITEMS order. */
export function evidenceChecklist(documents: Document[], appointments: Appointment[]): { present: string[]; missing: string[] } {
  const categories = new Set<string>();
  for (const d of documents) {
    categories.add(d.category);
    for (const c of d.categories ?? []) categories.add(c);
  }
  const types = new Set(appointments.map((a) => a.apptType));
  const present: string[] = [];
  const missing: string[] = [];
  for (const item of EVIDENCE_ITEMS) {
    const have = item.categories.some((c) => categories.has(c)) || (item.appointmentType !== undefined && types.has(item.appointmentType));
    (have ? present : missing).push(item.label);
  }
  return { present, missing };
}
