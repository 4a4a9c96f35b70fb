// The detail panel of one document, docked on the right: preview, the desktop's
// previewer and share chooser (where the window offers them), export of a
// decrypted copy, deletion, the catalogue fields, the page-text status with
// extraction, and reading the text aloud.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { normalizeCommandError, type Condition, type Document, type TextStatus } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { PinIcon, SpeakerIcon, StopIcon } from "../components/Icon";
import { DateField } from "../components/DateField";
import { Field, TextInput } from "../components/Field";
import { ConfirmDialog, SidePanel, UnsavedDraft } from "../components/Modal";
import { hiddenBelow, ScrollCueBox } from "../components/ScrollCueBox";
import { formatLocalDateTime } from "../lib/dates";
import { readZoom } from "../lib/preferences";
import { TIMERS } from "../lib/storage";
import { fileExtension, formatFileSize } from "../lib/sizes";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { capabilities } from "../transport";
import { isSessionEnded, supportsTextExtraction, type TextExtractionSummary } from "./extraction";
import { normalizeCategories } from "./categories";
import { CategoryPicker } from "./CategoryPicker";
import { ConditionPicker } from "./ConditionPicker";
import { PdfPageView, useDecryptedImage } from "./previews";
import { canSpeak, speakInChunks, stopSpeaking } from "./readAloud";
import { useTextExtractor } from "./useTextExtractor";
import { displayPath } from "../lib/paths";
import { keyName } from "../lib/keys";

export const DRAWER_WIDTH = 380;
const EXPORT_NOTICE_MS = TIMERS.notice.drawerExport;
const EXTRACT_NOTICE_MS = TIMERS.notice.drawerExtraction;
const EXTRACT_ERROR_NOTICE_MS = TIMERS.notice.drawerExtractionLong;

interface Fields {
  title: string;
  categories: string[];
  docDate: string;
  notes: string;
  tags: string;
  relatedConditionId: number | null;
}

function fieldsOf(doc: Document): Fields {
  return {
    title: doc.title,
    categories: normalizeCategories(doc.categories.length > 0 ? doc.categories : [doc.category]),
    docDate: doc.docDate ?? "",
    notes: doc.notes ?? "",
    tags: doc.tags.join(", "),
    relatedConditionId: doc.relatedConditionId,
  };
}

/** The comma-separated tags as a list: trimmed, empty ones dropped. */
export function splitTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

/** The notice after an extraction from the drawer. */
export function extractionNotice(s: TextExtractionSummary): string {
  const parts = [
    s.pages > 0 ? `Text extracted from ${s.pages} ${s.pages === 1 ? "page" : "pages"}.` : "No readable text found in this document.",
  ];
  if (s.failedPages > 0) parts.push(`${s.failedPages} ${s.failedPages === 1 ? "page" : "pages"} couldn't be read.`);
  if (s.truncated) parts.push("Only the first 500 pages were processed.");
  if (s.pages === 0 && s.sampleError) parts.push(`Reason: ${s.sampleError}`);
  return parts.join(" ");
}

function textStatusLine(status: TextStatus | null, progress: [number, number] | null): string {
  if (progress) return `Reading text… page ${progress[0]}/${progress[1]}`;
  if (status?.attempted && status.pages > 0) return `Searchable text: ${status.pages} ${status.pages === 1 ? "page" : "pages"}`;
  if (status?.attempted) return "No readable text found";
  return "Not text-searchable yet";
}

/** True for a key press that comes from something that takes typing or presses itself. */
function fromControl(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  return target.closest("input, textarea, select, button, a[href], [role='button'], summary, [contenteditable='true']") !== null;
}

export interface DocumentDrawerProps {
  doc: Document;
  /** The document was changed here: the main window reads it again. */
  onChanged: (id: number) => void;
  /** The document is gone; `note` is the native side's word on a file left for later clean-up. */
  onDeleted: (id: number, note: string | null) => void;
  onClose: () => void;
  /** Whether the document is among the featured ones, and the pin toggle. */
  featured?: boolean;
  onToggleFeatured?: (id: number) => void;
}

/** The line under the page previews: the pages below, or the rest of a page taller than the box. */
const previewCue = (pages: number) => (pages > 0 ? hiddenBelow(pages, "page", "pages", "the previews") : "More of this page below. Scroll the previews to see it.");

function Row({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap items-center gap-1.5">{children}</div>;
}

export function DocumentDrawer({ doc, onChanged, onDeleted, onClose, featured, onToggleFeatured }: DocumentDrawerProps) {
  const api = useApi();
  const alive = useAlive();
  const extractor = useTextExtractor();
  const caps = capabilities();

  const [fields, setFields] = useState<Fields>(() => fieldsOf(doc));
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ text: string; ms: number } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [conditions, setConditions] = useState<Condition[]>([]);
  const [status, setStatus] = useState<TextStatus | null>(null);
  const [progress, setProgress] = useState<[number, number] | null>(null);
  const [speaking, setSpeaking] = useState(false);

  const hasFile = doc.fileBlobPath !== "";
  const mime = doc.mimeType ?? "";
  const isImage = hasFile && mime.startsWith("image/");
  const isPdf = hasFile && mime === "application/pdf";
  const extractable = supportsTextExtraction(doc);
  const image = useDecryptedImage(isImage ? doc.id : null, doc.mimeType);

  // A new version of the document resets the form.
  useEffect(() => {
    setFields(fieldsOf(doc));
    setDirty(false);
    setError(null);
  }, [doc]);

  useEffect(() => {
    api.listConditions().then(
      (list) => alive.current && setConditions(list),
      () => {},
    );
  }, [api, alive]);

  const readStatus = useCallback(() => {
    api.documentTextStatus(doc.id).then(
      (s) => alive.current && setStatus(s),
      () => alive.current && setStatus(null),
    );
  }, [api, alive, doc.id]);

  useEffect(() => {
    setStatus(null);
    readStatus();
  }, [readStatus]);

  // Speech stops with a change of document and when the drawer goes.
  useEffect(() => {
    return () => {
      stopSpeaking();
      setSpeaking(false);
    };
  }, [doc.id]);

  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(null), notice.ms);
    return () => clearTimeout(t);
  }, [notice]);

  const fail = (e: unknown) => alive.current && setError(normalizeCommandError(e).message);

  const quickLook = useCallback(() => {
    api.quickLookDocument(doc.id).catch((e) => alive.current && setError(normalizeCommandError(e).message));
  }, [api, alive, doc.id]);

  // The space bar opens the desktop's previewer, unless it is typing or pressing something.
  useEffect(() => {
    if (!caps.preview || !hasFile) return;
    const onKey = (e: KeyboardEvent) => {
      if (keyName(e) !== " " || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      if (fromControl(e.target)) return;
      e.preventDefault();
      quickLook();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [caps.preview, hasFile, quickLook]);

  const edit = (patch: Partial<Fields>) => {
    setFields((f) => ({ ...f, ...patch }));
    setDirty(true);
  };

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      const [category, ...extraCategories] = fields.categories;
      await api.updateDocument(doc.id, {
        title: fields.title.trim(),
        category,
        extraCategories,
        docDate: fields.docDate || null,
        notes: fields.notes.trim() || null,
        relatedConditionId: fields.relatedConditionId,
      });
      await api.setDocumentTags(doc.id, splitTags(fields.tags));
      if (!alive.current) return;
      setDirty(false);
      onChanged(doc.id);
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const toggleFavorite = () => {
    api.updateDocument(doc.id, { isFavorite: !doc.isFavorite }).then(() => alive.current && onChanged(doc.id), fail);
  };

  // The chooser opens at the button; the window measures in unzoomed pixels.
  const share = (button: HTMLElement) => {
    const r = button.getBoundingClientRect();
    const k = readZoom() / 100;
    api.shareDocument(doc.id, r.x * k, r.y * k, r.width * k, r.height * k).catch(fail);
  };

  const exportCopy = async () => {
    setError(null);
    const ext = fileExtension(doc.originalFilename ?? "");
    try {
      // The dialog adds the file's extension when the typed name lacks it.
      const dest = await api.desktop.saveDialog({
        title: "Export decrypted copy",
        defaultPath: doc.originalFilename || doc.title,
        filters: ext ? [{ name: `${ext.slice(1).toUpperCase()} file`, extensions: [ext.slice(1)] }] : undefined,
      });
      if (!dest) return;
      await api.exportDocument(doc.id, dest);
      if (alive.current) setNotice({ text: `Exported to ${displayPath(dest)}`, ms: EXPORT_NOTICE_MS });
    } catch (e) {
      fail(e);
    }
  };

  const remove = async () => {
    setConfirmDelete(false);
    try {
      const note = await api.deleteDocument(doc.id);
      if (alive.current) onDeleted(doc.id, note);
    } catch (e) {
      fail(e);
    }
  };

  const extract = async () => {
    if (progress) return;
    setError(null);
    setProgress([0, 1]);
    try {
      const summary = await extractor.extract(doc, (done, total) => alive.current && setProgress([done, total]));
      if (!alive.current) return;
      setNotice({ text: extractionNotice(summary), ms: summary.sampleError ? EXTRACT_ERROR_NOTICE_MS : EXTRACT_NOTICE_MS });
      onChanged(doc.id); // the search and the searchable-text offer see the new text
    } catch (e) {
      if (!isSessionEnded(e)) fail(e);
    } finally {
      if (alive.current) {
        setProgress(null);
        readStatus();
      }
    }
  };

  const readAloud = async () => {
    if (speaking) {
      stopSpeaking();
      setSpeaking(false);
      return;
    }
    try {
      const pages = await api.getDocumentText(doc.id);
      const text = pages.join("\n").trim();
      if (!alive.current || text === "") return;
      setSpeaking(true);
      speakInChunks(text, () => alive.current && setSpeaking(false));
    } catch (e) {
      fail(e);
    }
  };

  // Drag-out: once the pointer moves with its button down, the desktop takes over the drag.
  const dragFrom = useRef<{ x: number; y: number; sent: boolean } | null>(null);
  const onDragPointer = (e: React.PointerEvent) => {
    if (e.type === "pointerdown") dragFrom.current = { x: e.clientX, y: e.clientY, sent: false };
    else if (e.type === "pointerup" || e.type === "pointercancel") dragFrom.current = null;
    else if (dragFrom.current && !dragFrom.current.sent && Math.hypot(e.clientX - dragFrom.current.x, e.clientY - dragFrom.current.y) > 4) {
      dragFrom.current.sent = true;
      api.dragDocumentOut(doc.id).catch(fail);
    }
  };

  const attempted = status?.attempted ?? false;
  const fileLine = [doc.originalFilename, doc.fileSize !== null ? formatFileSize(doc.fileSize) : null].filter(Boolean).join(" · ");

  let preview: ReactNode;
  if (isImage && image.url) {
    preview = <img src={image.url} alt={`Preview of ${doc.title}`} className="mx-auto max-h-[16rem] object-contain" />;
  } else if (isImage && !image.failed) {
    preview = <p className="p-3 text-sm text-[var(--lk-muted)]">Decrypting…</p>;
  } else if (isPdf) {
    preview = (
      <ScrollCueBox label="Page previews" className="max-h-[20rem]" itemSelector="canvas" cue={previewCue}>
        <PdfPageView documentId={doc.id} pages={5} label={`First pages of ${doc.title}`} />
      </ScrollCueBox>
    );
  } else {
    preview = (
      <p className="p-3 text-sm text-[var(--lk-muted)]">
        {isImage ? "Preview unavailable" : hasFile ? "No preview for this file type — use Export to view" : "No file attached"}
      </p>
    );
  }

  const actionRows = (
    <>
      <Row>
        <Button
          className="!px-2 !py-1 text-sm"
          aria-pressed={doc.isFavorite}
          aria-label={doc.isFavorite ? "Remove from favorites" : "Mark favorite"}
          title={doc.isFavorite ? "Remove from favorites" : "Mark favorite"}
          onClick={toggleFavorite}
        >
          {/* Named in words: the star alone would say nothing to a screen reader. */}
          <span aria-hidden="true" className={doc.isFavorite ? "text-[var(--lk-accent)]" : ""}>
            {doc.isFavorite ? "★" : "☆"}
          </span>
          <span aria-hidden="true">Favorite</span>
        </Button>
        {caps.preview && hasFile && (
          <Button className="!px-2 !py-1 text-sm" title="Preview (Space)" onClick={quickLook}>
            Preview
          </Button>
        )}
        {caps.share && hasFile && (
          <Button className="!px-2 !py-1 text-sm" title="Open with another application, or send by mail" onClick={(e) => share(e.currentTarget)}>
            Share
          </Button>
        )}
        {hasFile && (
          <Button className="!px-2 !py-1 text-sm" onClick={() => void exportCopy()}>
            Export copy
          </Button>
        )}
        <Button className="!px-2 !py-1 text-sm" onClick={() => setConfirmDelete(true)}>
          Delete
        </Button>
      </Row>
      {onToggleFeatured && (
        <Row>
          <Button className="!px-2 !py-1 text-sm" title="The dashboard's Featured documents card shows it" onClick={() => onToggleFeatured(doc.id)}>
            <PinIcon filled={featured} width={16} height={16} />
            {featured ? "Unpin from dashboard" : "Feature on dashboard"}
          </Button>
        </Row>
      )}
    </>
  );

  return (
    <SidePanel title={doc.title} onClose={onClose} width={DRAWER_WIDTH} closeLabel="Close details" actions={actionRows}>
      <div className="flex flex-col gap-4">
        {error && (
          <ErrorBox key={error} reveal>
            {error}
          </ErrorBox>
        )}
        {notice && (
          <p role="status" className="rounded-lg border border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] px-3 py-2 text-sm break-words">
            {notice.text}
          </p>
        )}

        <section aria-label="Preview" className="flex flex-col gap-1.5">
          <div className="overflow-hidden rounded-lg border border-[var(--lk-border)] bg-[var(--lk-quiet-bg)]">{preview}</div>
          <div className="flex items-center justify-between gap-2 text-xs text-[var(--lk-muted)]">
            <span className="min-w-0 truncate">{fileLine}</span>
            {caps.dragOut && hasFile && (
              <span
                aria-hidden="true"
                title="Drag this document out to another application"
                className="cursor-grab select-none rounded border border-[var(--lk-border)] px-1.5 py-0.5"
                onPointerDown={onDragPointer}
                onPointerMove={onDragPointer}
                onPointerUp={onDragPointer}
                onPointerCancel={onDragPointer}
              >
                ⇱ Drag out
              </span>
            )}
          </div>
        </section>

        {extractable && (
          <section aria-label="Searchable text" className="flex flex-col gap-2 rounded-lg border border-[var(--lk-border)] px-3 py-2.5">
            <p className="text-sm" aria-live="polite">
              {textStatusLine(status, progress)}
            </p>
            <Row>
              <Button className="!px-2.5 !py-1 text-sm" disabled={progress !== null} onClick={() => void extract()}>
                {progress ? "Working…" : attempted ? "Re-extract" : "Extract text"}
              </Button>
              {canSpeak() && (status?.pages ?? 0) > 0 && (
                <Button
                  className="!px-2.5 !py-1 text-sm"
                  aria-label={speaking ? "Stop reading aloud" : "Read this document aloud"}
                  onClick={() => void readAloud()}
                >
                  {speaking ? <StopIcon width={16} height={16} /> : <SpeakerIcon width={16} height={16} />}
                  <span aria-hidden="true">{speaking ? "Stop reading" : "Read aloud"}</span>
                </Button>
              )}
            </Row>
          </section>
        )}

        <UnsavedDraft unsaved={dirty} />
        <form
          className="flex flex-col gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Field label="Title">{(ids) => <TextInput {...ids} value={fields.title} onChange={(e) => edit({ title: e.target.value })} />}</Field>
          <CategoryPicker value={fields.categories} onChange={(categories) => edit({ categories })} />
          <Field label="Date on document">
            {(ids) => <DateField {...ids} value={fields.docDate} onChange={(docDate) => edit({ docDate })} />}
          </Field>
          <Field label="Related condition">
            {(ids) => (
              <ConditionPicker
                {...ids}
                value={fields.relatedConditionId}
                onChange={(relatedConditionId) => edit({ relatedConditionId })}
                conditions={conditions}
                onCreated={(c) => setConditions((list) => [...list, c])}
              />
            )}
          </Field>
          <Field label="Tags" hint="Comma-separated">
            {(ids) => <TextInput {...ids} value={fields.tags} onChange={(e) => edit({ tags: e.target.value })} />}
          </Field>
          <Field label="Notes">
            {(ids) => (
              <textarea
                {...ids}
                rows={3}
                value={fields.notes}
                onChange={(e) => edit({ notes: e.target.value })}
                className="w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)]"
              />
            )}
          </Field>
          <p className="text-xs text-[var(--lk-muted)]">Added {formatLocalDateTime(doc.addedAt)}</p>
          {dirty && (
            <Button type="submit" variant="primary" disabled={saving}>
              {saving ? "Saving…" : "Save changes"}
            </Button>
          )}
        </form>
      </div>
      {confirmDelete && (
        <ConfirmDialog
          title="Delete document?"
          message={
            <p>
              “{doc.title}” and its encrypted file will be permanently removed from the vault. The file it was imported from is not affected.
            </p>
          }
          onConfirm={() => void remove()}
          onCancel={() => setConfirmDelete(false)}
        />
      )}
    </SidePanel>
  );
}
