// The records-request card's fixed texts and its one count: how long a request
// has been waiting, in calendar days since the date it was sent.
import type { RecordRequest } from "../../bridge";
import { daysSinceDate } from "../../lib/dates";

export const RECORD_REQUEST_STATUSES: Record<string, string> = {
  waiting: "Still waiting",
  received: "Received",
  partial: "Partly received",
  denied: "Denied",
};

export const REQUEST_WHAT_PRESETS = [
  "C-file (your full VA claims file)",
  "DD-214 / separation documents",
  "Service treatment records",
  "VA medical records",
  "Private medical records",
  "C&P exam report",
  "Personnel file (OMPF)",
] as const;

export const REQUEST_SOURCE_PRESETS = [
  "VA (FOIA / Privacy Act)",
  "VA.gov (Blue Button download)",
  "milConnect / DPRIS",
  "National Archives (NPRC)",
  "County recorder",
  "Private provider",
] as const;

/** The right-hand figure of a request: days waited while waiting, else its status. */
export function requestStanding(r: Pick<RecordRequest, "status" | "requestedOn">, now: Date = new Date()): string {
  if (r.status === "waiting") {
    const since = daysSinceDate(r.requestedOn, now);
    if (since !== null) {
      const n = Math.max(0, since);
      return `${n} ${n === 1 ? "day" : "days"}`;
    }
  }
  return RECORD_REQUEST_STATUSES[r.status] ?? r.status;
}
