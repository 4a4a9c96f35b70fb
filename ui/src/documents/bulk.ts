// The table's bulk actions over the selected documents, one document at a time
// in the rows' order. Tagging stops at the first failure (the documents done
// before it stay tagged); deleting goes on past failures and counts them.
import { normalizeCommandError, type Bridge } from "../bridge";

/** A comma-separated tag text as tags: trimmed, empty parts dropped. */
export function splitTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

/** The current tags followed by the new ones, each tag once. */
export function unionTags(current: readonly string[], added: readonly string[]): string[] {
  const out: string[] = [];
  for (const t of [...current, ...added]) if (!out.includes(t)) out.push(t);
  return out;
}

export type BulkTagOutcome = { ok: true } | { ok: false; done: number; message: string };

type TagApi = Pick<Bridge, "getDocument" | "setDocumentTags">;
type DeleteApi = Pick<Bridge, "deleteDocument">;

/** Adds `tags` to each document in turn, reading its current tags first. */
export async function addTagsToDocuments(api: TagApi, ids: readonly number[], tags: readonly string[]): Promise<BulkTagOutcome> {
  let done = 0;
  for (const id of ids) {
    try {
      const doc = await api.getDocument(id);
      await api.setDocumentTags(id, unionTags(doc.tags, tags));
    } catch (e) {
      return { ok: false, done, message: normalizeCommandError(e).message };
    }
    done++;
  }
  return { ok: true };
}

export interface DeleteOutcome {
  /** Documents that could not be deleted. */
  failed: number;
  /** Documents deleted whose files are left for the clean-up at the next unlock. */
  filesLeft: number;
}

/** Deletes each document in turn and counts what did not go as asked. */
export async function deleteDocuments(api: DeleteApi, ids: readonly number[]): Promise<DeleteOutcome> {
  const out: DeleteOutcome = { failed: 0, filesLeft: 0 };
  for (const id of ids) {
    try {
      if ((await api.deleteDocument(id)) !== null) out.filesLeft++;
    } catch {
      out.failed++;
    }
  }
  return out;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The confirmation title of deleting `n` documents. */
export const deleteTitle = (n: number) => `Delete ${plural(n, "document")}?`;
/** How many titles the delete question lists before it says how many more. */
export const DELETE_NAMED = 5;
/** The titles the delete question names (in the rows' order), and how many more are selected. */
export function deleteNames(titles: readonly string[], shown: number = DELETE_NAMED): { named: string[]; more: number } {
  const cut = titles.length > shown ? shown - 1 : titles.length;
  return { named: titles.slice(0, cut), more: titles.length - cut };
}
/** What a bulk delete reports: the failure text, or null with the notice. */
export function deleteReport(n: number, { failed, filesLeft }: DeleteOutcome): { error: string | null; notice: string | null } {
  if (failed > 0) return { error: `${failed} of ${n} couldn't be deleted.`, notice: null };
  if (filesLeft > 0) {
    const files = filesLeft === 1 ? "1 encrypted file" : `${filesLeft} encrypted files`;
    return { error: null, notice: `Deleted ${plural(n, "document")}. ${files} couldn't be removed just now and will be removed the next time you unlock the vault.` };
  }
  return { error: null, notice: `Deleted ${plural(n, "document")}` };
}
/** The notice after exporting copies: n = the number of paths written. */
export const exportedNotice = (n: number) => `Exported ${plural(n, "file")}`;
