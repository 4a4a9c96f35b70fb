// The evidence checklist of one condition: which kinds of evidence are among
// the documents and appointments linked to it. A tracker of what the user has
// gathered, never a judgement of what a claim needs.
import type { Appointment, Document } from "../bridge";

export interface EvidenceItem {
  label: string;
  /** Document categories that gather it (any of a document's categories counts). */
  categories: string[];
  /** An appointment type that gathers it. */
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

/** For each checklist item in order, whether the linked documents or appointments gather it. */
export function gatheredEvidence(docs: Pick<Document, "category" | "categories">[], appointments: Pick<Appointment, "apptType">[]): boolean[] {
  const categories = new Set(docs.flatMap((d) => [d.category, ...(d.categories ?? [])]));
  const types = new Set(appointments.map((a) => a.apptType));
  return EVIDENCE_ITEMS.map((item) => item.categories.some((c) => categories.has(c)) || (item.appointmentType !== undefined && types.has(item.appointmentType)));
}
