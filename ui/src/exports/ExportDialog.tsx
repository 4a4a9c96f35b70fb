// "Export files": a new time-stamped folder with plain copies of the documents,
// filed by category, and up to three PDF summaries; each bundle that wrote
// something is remembered in the saved-exports list, which has its own view.
import { useState, type ReactNode } from "react";
import { normalizeCommandError, type Condition, type MonthlyPay, type RatingInput } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { Field, TextInput } from "../components/Field";
import { payInputFromProfile } from "../benefits/payInputs";
import { formatLocalDateTime } from "../lib/dates";
import { readClaimantName, storeClaimantName } from "../lib/claimantName";
import { useAlive } from "../lib/useAlive";
import { BenefitsSummaryPrintView, byEntryDateThenCreated, ClaimFileSummaryPrintView, JournalPrintView, usePrintJob } from "../print";
import { useApi } from "../shell/ApiContext";
import { chooseParentFolder, CopiesWarning, CreatedAt, DoneButton, FolderDialogFrame, type SharedStep } from "./outcome";
import { exportCopiesByCategory, exportFolderName, joinFolder } from "./copies";
import { readSavedExports, recordSavedExport, removeSavedExport, trimTrailingSeparators, type SavedExport } from "./savedExports";

export const PART_NAMES = { copies: "Documents", claim: "Claim file summary", benefits: "Benefits summary", journal: "Symptom journal" } as const;
type PartKey = keyof typeof PART_NAMES;

interface Outcome {
  folder: string;
  copies: number;
  pdfs: number;
  errors: string[];
}

type View = { kind: "form" } | { kind: "saved" } | { kind: "working"; title: string; step: string } | { kind: "ready"; outcome: Outcome } | { kind: "failed"; message: string };

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The rated conditions as the combined-rating command takes them. */
export function ratingInputs(conditions: Condition[]): RatingInput[] {
  return conditions.filter((c) => c.vaRating !== null).map((c) => ({ percent: c.vaRating as number, limb: c.bilateralLimb }));
}

function Option({ checked, onChange, title, hint }: { checked: boolean; onChange: (on: boolean) => void; title: string; hint: string }) {
  return (
    <label className="flex cursor-pointer items-start gap-2.5 rounded-lg border border-[var(--lk-border)] p-2.5">
      <input type="checkbox" className="mt-1" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>
        <span className="block font-medium">{title}</span>
        <span className="block text-[var(--lk-muted)]">{hint}</span>
      </span>
    </label>
  );
}

export interface ExportDialogProps {
  onClose: () => void;
  onOpenHandoff: () => void;
  startWith?: "form" | "saved";
}

export function ExportDialog({ onClose, onOpenHandoff, startWith = "form" }: ExportDialogProps) {
  const api = useApi();
  const alive = useAlive();
  const printer = usePrintJob();
  const [view, setView] = useState<View>({ kind: startWith });
  const [parts, setParts] = useState<Record<PartKey, boolean>>({ copies: true, claim: true, benefits: false, journal: false });
  const [name, setName] = useState(readClaimantName);
  const [saved, setSaved] = useState<SavedExport[]>(readSavedExports);
  const [revealError, setRevealError] = useState<string | null>(null);

  const set = (v: View) => alive.current && setView(v);
  const anyTicked = Object.values(parts).some(Boolean);

  const run = async () => {
    const parent = await chooseParentFolder(api, "Choose where to create the export folder", (message) => set({ kind: "failed", message }));
    if (!parent) return;
    const trimmedName = name.trim();
    if (trimmedName !== "") storeClaimantName(trimmedName);
    const now = new Date();
    const folder = joinFolder(trimTrailingSeparators(parent), exportFolderName(now));
    let copies = 0;
    let jobs: { file: string; view: ReactNode }[];
    try {
      set({ kind: "working", title: "Preparing export...", step: "Reading your records..." });
      const [conditions, entries, appointments, documents] = await Promise.all([api.listConditions(), api.listSymptomEntries({}), api.listAppointments(), api.listDocuments({})]);
      const sorted = [...entries].sort(byEntryDateThenCreated);
      if (parts.copies) {
        set({ kind: "working", title: "Preparing export...", step: "Exporting document copies..." });
        copies = await exportCopiesByCategory(api, documents, folder);
      }
      let combined = 0;
      let breakdown: MonthlyPay | null = null;
      if (parts.benefits) {
        const ratings = ratingInputs(conditions);
        if (ratings.length > 0) {
          try {
            combined = (await api.combinedRating(ratings)).combined;
            breakdown = await api.monthlyPay(payInputFromProfile(await api.getPayProfile(), combined));
          } catch {
            breakdown = null;
          }
        }
      }
      jobs = [];
      if (parts.claim)
        jobs.push({
          file: "Claim File Summary.pdf",
          view: <ClaimFileSummaryPrintView veteranName={trimmedName} generatedAt={now} conditions={conditions} documents={documents} entries={sorted} appointments={appointments} />,
        });
      if (parts.benefits) jobs.push({ file: "Benefits Summary.pdf", view: <BenefitsSummaryPrintView conditions={conditions} combined={combined} breakdown={breakdown} generatedAt={now} /> });
      if (parts.journal) jobs.push({ file: "Symptom Journal.pdf", view: <JournalPrintView entries={sorted} cover={{ name: trimmedName, from: "", to: "", conditionName: null, generatedAt: now }} /> });
    } catch (e) {
      set({ kind: "failed", message: normalizeCommandError(e).message });
      return;
    }
    const errors: string[] = [];
    for (let i = 0; i < jobs.length; i++) {
      set({ kind: "working", title: "Preparing export...", step: `Writing PDF ${i + 1} of ${jobs.length}...` });
      const error = await printer.print(jobs[i].view, joinFolder(folder, jobs[i].file));
      if (error !== null) errors.push(`${jobs[i].file}: ${error}`);
    }
    const pdfs = jobs.length - errors.length;
    const items = (Object.keys(PART_NAMES) as PartKey[]).filter((k) => parts[k]).map((k) => PART_NAMES[k]);
    if (recordSavedExport({ path: folder, items, fileCount: copies, pdfCount: pdfs }, now) && alive.current) setSaved(readSavedExports());
    set({ kind: "ready", outcome: { folder, copies, pdfs, errors } });
  };

  const reveal = (path: string) => {
    setRevealError(null);
    api.revealPath(path).catch((e) => alive.current && setRevealError(`Couldn't open that folder (it may have been moved or deleted). ${normalizeCommandError(e).message}`));
  };

  let body: ReactNode = null;
  let footer: ReactNode = null;
  let title = "Export files";
  let shared: SharedStep | null = null;
  switch (view.kind) {
    case "working":
      shared = { kind: "working", title: view.title, step: view.step };
      break;
    case "failed":
      shared = { kind: "failed", title: "Couldn't create the export", message: view.message };
      break;
    case "ready": {
      const { folder, copies, pdfs, errors } = view.outcome;
      title = "Export ready";
      body = (
        <div className="flex flex-col gap-3 text-sm">
          <CreatedAt folder={folder} />
          {copies > 0 && <p>{plural(copies, "document copy", "document copies")}, filed by category.</p>}
          {pdfs > 0 && <p>{plural(pdfs, "PDF document", "PDF documents")}.</p>}
          {errors.length > 0 && (
            <ErrorBox title="Some items couldn't be written:">
              <ul className="list-disc pl-5">
                {errors.map((e) => (
                  <li key={e}>{e}</li>
                ))}
              </ul>
            </ErrorBox>
          )}
          <CopiesWarning>These copies aren't encrypted. Hand the folder only to your representative, and delete it once they have it.</CopiesWarning>
        </div>
      );
      footer = <DoneButton onClose={onClose} />;
      break;
    }
    case "saved":
      title = "Saved exports";
      body = (
        <div className="flex flex-col gap-3 text-sm">
          <p className="text-[var(--lk-muted)]">Bundles you've created on this computer. Use "Show in folder" on any of them to get back to its files.</p>
          {revealError && <ErrorBox>{revealError}</ErrorBox>}
          {saved.length === 0 ? (
            <p>No exports yet. Create one and it'll show up here.</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {saved.map((e) => (
                <li key={e.id} className="flex flex-wrap items-center gap-2 rounded-lg border border-[var(--lk-border)] p-2.5">
                  <div className="min-w-0 flex-1">
                    <p className="font-medium">{formatLocalDateTime(e.createdAt)}</p>
                    <p className="truncate font-mono text-xs" title={e.path}>
                      {e.path}
                    </p>
                    <p className="text-[var(--lk-muted)]">{[...e.items, ...(e.fileCount > 0 ? [plural(e.fileCount, "file", "files")] : [])].join(" · ")}</p>
                  </div>
                  <Button onClick={() => reveal(e.path)}>Show in folder</Button>
                  <Button onClick={() => setSaved(removeSavedExport(e.id))} aria-label={`Remove the export of ${formatLocalDateTime(e.createdAt)} from this list`}>
                    Remove
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </div>
      );
      footer = (
        <>
          <Button onClick={() => setView({ kind: "form" })}>New export</Button>
          <Button variant="primary" onClick={onClose}>
            Close
          </Button>
        </>
      );
      break;
    case "form":
      body = (
        <div className="flex flex-col gap-4 text-sm">
          <button
            type="button"
            onClick={onOpenHandoff}
            className="flex flex-col items-start gap-1 rounded-xl border border-[var(--lk-accent)] bg-[var(--lk-card)] p-3.5 text-left hover:bg-[var(--lk-quiet-bg)]"
          >
            <span className="font-semibold">VSO handoff packet</span>
            <span className="text-[var(--lk-muted)]">Pick your documents and build the ready-to-hand-over packet your accredited rep wants, summary on top.</span>
          </button>
          <div>
            <h3 className="font-semibold">Or bundle it yourself</h3>
            <p className="text-[var(--lk-muted)]">Tick what to include. Everything ticked is bundled into one folder you can hand over or keep as a backup.</p>
          </div>
          <div className="flex flex-col gap-2">
            <Option checked={parts.copies} onChange={(on) => setParts((p) => ({ ...p, copies: on }))} title="Document copies" hint="Every stored document, filed by category." />
            <Option checked={parts.claim} onChange={(on) => setParts((p) => ({ ...p, claim: on }))} title="Claim file summary (PDF)" hint="An overview of your conditions, documents, journal, and appointments." />
            <Option checked={parts.benefits} onChange={(on) => setParts((p) => ({ ...p, benefits: on }))} title="Benefits summary (PDF)" hint="Combined rating and estimated monthly pay from your saved ratings." />
            <Option checked={parts.journal} onChange={(on) => setParts((p) => ({ ...p, journal: on }))} title="Symptom journal (PDF)" hint="Your full symptom journal as a formal document." />
          </div>
          <Field label="Your name (optional)" hint="Shown on the PDF cover pages.">
            {(ids) => <TextInput {...ids} value={name} onChange={(e) => setName(e.target.value)} autoComplete="name" />}
          </Field>
          <p className="rounded-lg border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-3 py-2">
            The copies in the folder are not encrypted. Keep it somewhere you control, and delete it once it has been handed over.
          </p>
        </div>
      );
      footer = (
        <>
          <Button onClick={() => setView({ kind: "saved" })}>Saved exports{saved.length > 0 ? ` (${saved.length})` : ""}</Button>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!anyTicked} onClick={() => void run()}>
            Choose folder &amp; export
          </Button>
        </>
      );
      break;
  }

  return <FolderDialogFrame shared={shared} title={title} body={body} footer={footer} onClose={onClose} printPortal={printer.portal} />;
}
