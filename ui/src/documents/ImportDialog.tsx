// Imports the queued files one at a time, asking for each file's catalogue
// fields, with a suggested date and category read from its first page.
import { useEffect, useId, useRef, useState } from "react";
import { normalizeCommandError, type Condition, type Document } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { DateField } from "../components/DateField";
import { Field, TextInput } from "../components/Field";
import { Modal } from "../components/Modal";
import { formatLocalDate } from "../lib/dates";
import { useApi } from "../shell/ApiContext";
import { splitTags } from "./bulk";
import { CategoryPicker } from "./CategoryPicker";
import { ConditionPicker } from "./ConditionPicker";
import { fileNameOf, titleFromFileName, type ImportSuggestion } from "./importGuess";
import { suggestImportFields, type PdfPageRenderer } from "./suggest";
import { displayPath } from "../lib/paths";

export interface ImportDialogProps {
  /** The queued source paths, in order. */
  paths: readonly string[];
  /** Closing abandons the paths not imported yet. */
  onClose: () => void;
  /** Runs after each successful import with the new document. */
  onImported: (doc: Document) => void;
  renderPdfPage?: PdfPageRenderer;
}

interface Form {
  title: string;
  categories: string[];
  docDate: string;
  tags: string;
  notes: string;
  relatedConditionId: number | null;
}

const freshForm = (path: string): Form => ({
  title: titleFromFileName(fileNameOf(path)),
  categories: ["Other"],
  docDate: "",
  tags: "",
  notes: "",
  relatedConditionId: null,
});

const inputClass = "w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)]";

/** "This looks like <category>, dated <date>.", or "This looks like a document dated <date>." without a category. */
export function suggestionText(s: ImportSuggestion): string {
  const dated = s.docDate ? `dated ${formatLocalDate(s.docDate)}` : "";
  if (s.category === null) return `This looks like a document ${dated}.`;
  return `This looks like ${[s.category, dated].filter((p) => p !== "").join(", ")}.`;
}

export function ImportDialog({ paths, onClose, onImported, renderPdfPage }: ImportDialogProps) {
  const api = useApi();
  const [index, setIndex] = useState(0);
  const current = Math.min(index, Math.max(paths.length - 1, 0));
  const path = paths[current] ?? "";
  const [form, setForm] = useState<Form>(() => freshForm(path));
  const [conditions, setConditions] = useState<Condition[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [suggestion, setSuggestion] = useState<ImportSuggestion | null>(null);
  const titleRef = useRef<HTMLInputElement>(null);
  const formId = useId();
  const renderRef = useRef(renderPdfPage);
  renderRef.current = renderPdfPage;

  useEffect(() => {
    let gone = false;
    api.listConditions().then(
      (list) => !gone && setConditions(list),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [api]);

  // Each new file starts a fresh form and its own suggestion; moving on or
  // closing withdraws the page call, and an answer that still arrives is ignored.
  useEffect(() => {
    if (path === "") return;
    setForm(freshForm(path));
    setError(null);
    setSuggestion(null);
    titleRef.current?.focus();
    const gone = new AbortController();
    suggestImportFields(api, path, { renderPdfPage: renderRef.current, signal: gone.signal }).then((s) => {
      if (!gone.signal.aborted) setSuggestion(s);
    });
    return () => gone.abort();
  }, [api, path]);

  const set = <K extends keyof Form>(key: K, value: Form[K]) => setForm((f) => ({ ...f, [key]: value }));
  // The bar goes with the button that was pressed: the keyboard carries on in
  // the title rather than falling to the dialog's close button.
  const dropSuggestion = () => {
    titleRef.current?.focus();
    setSuggestion(null);
  };
  const several = paths.length > 1;
  const remaining = paths.length - current;

  const next = () => {
    if (current + 1 >= paths.length) onClose();
    else setIndex(current + 1);
  };

  const submit = async () => {
    if (busy || path === "") return;
    setBusy(true);
    setError(null);
    const name = fileNameOf(path);
    try {
      const doc = await api.importDocument(path, {
        title: form.title.trim() || titleFromFileName(name),
        category: form.categories[0] ?? "Other",
        extraCategories: form.categories.slice(1),
        docDate: form.docDate === "" ? null : form.docDate,
        notes: form.notes.trim() === "" ? null : form.notes.trim(),
        relatedConditionId: form.relatedConditionId,
        tags: splitTags(form.tags),
      });
      setBusy(false);
      onImported(doc);
      next();
    } catch (e) {
      setBusy(false);
      setError(normalizeCommandError(e).message);
    }
  };

  return (
    <Modal
      title={several ? `Import file ${current + 1} of ${paths.length}` : "Import document"}
      onClose={onClose}
      wide
      scrollKey={path}
      footer={
        <>
          {several && (
            <Button onClick={next} disabled={busy}>
              Skip this file
            </Button>
          )}
          <Button variant="primary" type="submit" form={formId} disabled={busy}>
            {busy ? "Encrypting…" : remaining > 1 ? "Import & next" : "Import"}
          </Button>
        </>
      }
    >
      <p className="mb-3 truncate font-mono text-sm text-[var(--lk-muted)]" title={displayPath(path)}>
        {fileNameOf(path)}
      </p>
      {suggestion && (
        <div role="status" className="mb-4 flex flex-wrap items-center gap-2 rounded-lg border border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] px-3 py-2 text-sm">
          <span className="min-w-0 flex-1">{suggestionText(suggestion)}</span>
          <Button
            variant="primary"
            className="!px-3 !py-1"
            onClick={() => {
              setForm((f) => ({
                ...f,
                categories: suggestion.category ? [suggestion.category] : f.categories,
                docDate: suggestion.docDate ?? f.docDate,
              }));
              dropSuggestion();
            }}
          >
            Use
          </Button>
          <button type="button" aria-label="Dismiss suggestion" title="Dismiss suggestion" onClick={dropSuggestion} className="rounded px-1.5 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]">
            ✕
          </button>
        </div>
      )}
      <form
        id={formId}
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Field label="Title">{(ids) => <TextInput {...ids} ref={titleRef} data-autofocus value={form.title} onChange={(e) => set("title", e.target.value)} />}</Field>
        <CategoryPicker value={form.categories} onChange={(c) => set("categories", c)} />
        <Field label="Related condition" hint="Optional. Files this under a claimed condition.">
          {(ids) => (
            <ConditionPicker
              {...ids}
              conditions={conditions}
              value={form.relatedConditionId}
              onChange={(id) => set("relatedConditionId", id)}
              onCreated={(c) => setConditions((list) => (list.some((x) => x.id === c.id) ? list : [...list, c]))}
            />
          )}
        </Field>
        <Field label="Date on document" hint="The date written ON the document, not today's date.">
          {(ids) => <DateField {...ids} value={form.docDate} onChange={(d) => set("docDate", d)} className={inputClass} />}
        </Field>
        <Field label="Tags" hint="Comma-separated, e.g. knee, 2019, appeal">
          {(ids) => <TextInput {...ids} placeholder="tag1, tag2" value={form.tags} onChange={(e) => set("tags", e.target.value)} />}
        </Field>
        <Field label="Notes">{(ids) => <textarea {...ids} rows={2} value={form.notes} onChange={(e) => set("notes", e.target.value)} className={inputClass} />}</Field>
        {error && (
          <ErrorBox key={error} reveal>
            {error}
          </ErrorBox>
        )}
      </form>
    </Modal>
  );
}
