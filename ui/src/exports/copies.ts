// Plain copies of documents written into an export folder, one sub-folder per
// primary category under "Documents", and the folder names of an export.
import type { Bridge, Document } from "../bridge";
import { categoryFolderName } from "./savedExports";

const pad2 = (n: number) => String(n).padStart(2, "0");

/** YYYY-MM-DD of a local time. */
function localDate(t: Date): string {
  return `${String(t.getFullYear()).padStart(4, "0")}-${pad2(t.getMonth() + 1)}-${pad2(t.getDate())}`;
}

/** "Larkspindle Export YYYY-MM-DD HH-MM-SS" in local time. */
export function exportFolderName(now: Date): string {
  return `Larkspindle Export ${localDate(now)} ${pad2(now.getHours())}-${pad2(now.getMinutes())}-${pad2(now.getSeconds())}`;
}

/** "Larkspindle Handoff YYYY-MM-DD" in local time: two packets on one day share it. */
export function handoffFolderName(now: Date): string {
  return `Larkspindle Handoff ${localDate(now)}`;
}

/** `name` inside the chosen folder, whose trailing separators have been trimmed. */
export function joinFolder(parent: string, name: string): string {
  return parent.endsWith("/") ? `${parent}${name}` : `${parent}/${name}`;
}

/**
 * Copies every document that has a file into root/Documents/<category>, one
 * category after another in sorted order; answers the number of files written.
 * A failure ends it and is raised.
 */
export async function exportCopiesByCategory(api: Pick<Bridge, "exportDocuments">, documents: Document[], root: string): Promise<number> {
  const categories = [...new Set(documents.map((d) => d.category))].sort();
  let written = 0;
  for (const category of categories) {
    const ids = documents.filter((d) => d.category === category && d.fileBlobPath !== "").map((d) => d.id);
    if (ids.length === 0) continue;
    const paths = await api.exportDocuments(ids, joinFolder(joinFolder(root, "Documents"), categoryFolderName(category)));
    written += paths.length;
  }
  return written;
}
