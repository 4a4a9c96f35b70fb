// A document's categories as the pickers keep them: known categories only, in
// the table's order, the first being the primary one, never empty.
import { DOCUMENT_CATEGORIES, type DocumentCategory } from "../bridge";

const known = (c: string): c is DocumentCategory => (DOCUMENT_CATEGORIES as readonly string[]).includes(c);

/** A stored list kept to the known categories in table order; none left gives ["Other"]. */
export function normalizeCategories(list: readonly string[]): DocumentCategory[] {
  const out = DOCUMENT_CATEGORIES.filter((c) => list.includes(c));
  return out.length > 0 ? out : ["Other"];
}

/**
 * The list after pressing `picked`: "Other" stands alone; pressing a chosen
 * category removes it; pressing another removes "Other" and adds it. An empty
 * result is ["Other"].
 */
export function pickCategory(current: readonly string[], picked: string): DocumentCategory[] {
  if (!known(picked)) return normalizeCategories(current);
  if (picked === "Other") return ["Other"];
  const next = current.includes(picked) ? current.filter((c) => c !== picked) : [...current.filter((c) => c !== "Other"), picked];
  return normalizeCategories(next);
}
