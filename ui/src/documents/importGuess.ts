// What the import dialog reads from a file's name and from the text recognised
// on its first page: the source type by extension, the title from the file
// name, and the suggested document date and category.
import type { DocumentCategory } from "../bridge";
import { displayPath } from "../lib/paths";

/** The source types recognised by extension (lower case, without the dot). */
export const SOURCE_TYPES: Readonly<Record<string, string>> = {
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  bmp: "image/bmp",
  tif: "image/tiff",
  tiff: "image/tiff",
};

/** The text after the last "/" or "\", as the user reads it (see displayPath). */
export function fileNameOf(path: string): string {
  const shown = displayPath(path);
  return shown.slice(Math.max(shown.lastIndexOf("/"), shown.lastIndexOf("\\")) + 1);
}

/** A file name without its extension; a dot at the first character does not start one. */
export function titleFromFileName(name: string): string {
  const i = name.lastIndexOf(".");
  return i > 0 ? name.slice(0, i) : name;
}

/** The MIME type of a recognised source path, or null. */
export function sourceType(path: string): string | null {
  const name = fileNameOf(path);
  const i = name.lastIndexOf(".");
  if (i < 0) return null;
  return SOURCE_TYPES[name.slice(i + 1).toLowerCase()] ?? null;
}

/** The phrases that name a category, checked in this order. */
export const CATEGORY_KEYWORDS: readonly (readonly [string, DocumentCategory])[] = [
  ["certificate of release or discharge", "DD-214 / Separation Docs"],
  ["dd form 214", "DD-214 / Separation Docs"],
  ["dd-214", "DD-214 / Separation Docs"],
  ["dd214", "DD-214 / Separation Docs"],
  ["rating decision", "VA Decision Letters"],
  ["disability benefits questionnaire", "Nexus Letters / DBQs"],
  ["nexus", "Nexus Letters / DBQs"],
  ["buddy statement", "Buddy/Lay Statements"],
  ["lay statement", "Buddy/Lay Statements"],
  ["statement in support of claim", "Personal Statements"],
];

/** The category of the first phrase the text contains (any case), or null. */
export function guessDocumentCategory(text: string): DocumentCategory | null {
  const lower = text.toLowerCase();
  for (const [phrase, category] of CATEGORY_KEYWORDS) if (lower.includes(phrase)) return category;
  return null;
}

const MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december"];

// A month word is its first three letters, then optionally more letters of the
// same name ("Sept", "Decem"): "Decided" is not December. The word must start a
// word and be followed by an optional full stop and white space.
const monthWord = (m: string) => m.slice(0, 3) + [...m.slice(3)].reduceRight((rest, c) => `(?:${c}${rest})?`, "");
const NAMED_DATE = new RegExp(`\\b(${MONTHS.map(monthWord).join("|")})\\.?\\s+(\\d{1,2}),?\\s+(\\d{4})\\b`, "i");
const NUMERIC_DATE = /\b(\d{1,2})([/-])(\d{1,2})\2(\d{4})\b/;
const ISO_DATE = /\b(\d{4})-(\d{2})-(\d{2})\b/;

/** How far into the recognised text a date is looked for. */
export const DATE_SCAN_CHARS = 1500;

const daysInMonth = (year: number, month: number) => new Date(Date.UTC(year, month, 0)).getUTCDate();

/** YYYY-MM-DD when the parts make a real calendar day from 1940 to next year; else null. */
function calendarDate(year: number, month: number, day: number, now: Date): string | null {
  if (year < 1940 || year > now.getFullYear() + 1) return null;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  return `${year}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}

/**
 * The date written on a document, from the start of its recognised text: a
 * month name with day and year ("Sept. 5, 2019"), else a numeric month/day/year,
 * else an ISO date. Only the first match of each form is tried: an impossible
 * first numeric date rules the numeric form out, and the ISO form is tried next.
 */
export function guessDocumentDate(text: string, now: Date = new Date()): string | null {
  const head = text.slice(0, DATE_SCAN_CHARS);
  const named = NAMED_DATE.exec(head);
  if (named) {
    const prefix = named[1].slice(0, 3).toLowerCase();
    const month = MONTHS.findIndex((m) => m.startsWith(prefix)) + 1;
    const found = calendarDate(Number(named[3]), month, Number(named[2]), now);
    if (found) return found;
  }
  const numeric = NUMERIC_DATE.exec(head);
  if (numeric) {
    const found = calendarDate(Number(numeric[4]), Number(numeric[1]), Number(numeric[3]), now);
    if (found) return found;
  }
  const iso = ISO_DATE.exec(head);
  if (iso) return calendarDate(Number(iso[1]), Number(iso[2]), Number(iso[3]), now);
  return null;
}

export interface ImportSuggestion {
  docDate: string | null;
  category: DocumentCategory | null;
}

/** The suggestion from a page's text; null when neither a date nor a category was found. */
export function suggestionFromText(text: string, now: Date = new Date()): ImportSuggestion | null {
  const docDate = guessDocumentDate(text, now);
  const category = guessDocumentCategory(text);
  return docDate === null && category === null ? null : { docDate, category };
}
