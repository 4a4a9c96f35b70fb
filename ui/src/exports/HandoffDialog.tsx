// "Prepare a VSO handoff packet": one folder for an accredited representative
// with the claim-file summary on top and plain copies of the chosen documents,
// filed by category. A packet is not remembered among the saved exports.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { normalizeCommandError, type Document } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { Field, TextInput } from "../components/Field";
import { useAlive } from "../lib/useAlive";
import { withMember } from "../lib/sets";
import { byEntryDateThenCreated, ClaimFileSummaryPrintView, usePrintJob } from "../print";
import { useApi } from "../shell/ApiContext";
import { chooseParentFolder, CopiesWarning, CreatedAt, DoneButton, FolderDialogFrame, type SharedStep } from "./outcome";
import { exportCopiesByCategory, handoffFolderName, joinFolder } from "./copies";
import { trimTrailingSeparators } from "./savedExports";

interface Packet {
  folder: string;
  copies: number;
  withoutFile: number;
  pdfError: string | null;
}

type Step = { kind: "pick" } | { kind: "working"; step: string } | { kind: "ready"; packet: Packet } | { kind: "failed"; message: string };

export const SUMMARY_FILE = "Claim File Summary.pdf";

/** Documents grouped under their primary category, groups in locale order. */
export function groupByCategory(documents: Document[]): [string, Document[]][] {
  const groups = new Map<string, Document[]>();
  for (const d of documents) groups.set(d.category, [...(groups.get(d.category) ?? []), d]);
  return [...groups.entries()].sort(([a], [b]) => a.localeCompare(b));
}

export function HandoffDialog({ onClose }: { onClose: () => void }) {
  const api = useApi();
  const alive = useAlive();
  const printer = usePrintJob();
  const [documents, setDocuments] = useState<Document[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [name, setName] = useState("");
  const [step, setStep] = useState<Step>({ kind: "pick" });
  const set = (s: Step) => alive.current && setStep(s);

  useEffect(() => {
    api.listDocuments({}).then(
      (docs) => {
        if (!alive.current) return;
        setDocuments(docs);
        setChosen(new Set(docs.map((d) => d.id)));
      },
      (e) => alive.current && setLoadError(normalizeCommandError(e).message),
    );
  }, [api, alive]);

  const groups = useMemo(() => groupByCategory(documents ?? []), [documents]);

  const build = async () => {
    const parent = await chooseParentFolder(api, "Choose where to create the handoff folder", (message) => set({ kind: "failed", message }));
    if (!parent || documents === null) return;
    const now = new Date();
    const folder = joinFolder(trimTrailingSeparators(parent), handoffFolderName(now));
    const selected = documents.filter((d) => chosen.has(d.id));
    let view: ReactNode;
    let copies: number;
    try {
      set({ kind: "working", step: "Reading your records…" });
      const [conditions, entries, appointments] = await Promise.all([api.listConditions(), api.listSymptomEntries({}), api.listAppointments()]);
      set({ kind: "working", step: "Exporting document copies…" });
      copies = await exportCopiesByCategory(api, selected, folder);
      view = (
        <ClaimFileSummaryPrintView veteranName={name.trim()} generatedAt={now} conditions={conditions} documents={selected} entries={[...entries].sort(byEntryDateThenCreated)} appointments={appointments} />
      );
    } catch (e) {
      set({ kind: "failed", message: normalizeCommandError(e).message });
      return;
    }
    set({ kind: "working", step: "Writing the summary PDF…" });
    const pdfError = await printer.print(view, joinFolder(folder, SUMMARY_FILE));
    set({ kind: "ready", packet: { folder, copies, withoutFile: selected.filter((d) => d.fileBlobPath === "").length, pdfError } });
  };

  let title = "Prepare a VSO handoff packet";
  let body: ReactNode = null;
  let footer: ReactNode = null;
  let shared: SharedStep | null = null;
  switch (step.kind) {
    case "working":
      shared = { kind: "working", title: "Preparing packet…", step: step.step };
      break;
    case "failed":
      shared = { kind: "failed", title: "Couldn't prepare the packet", message: step.message };
      break;
    case "ready": {
      const { folder, copies, withoutFile, pdfError } = step.packet;
      title = "Handoff packet ready";
      body = (
        <div className="flex flex-col gap-3 text-sm">
          <CreatedAt folder={folder} />
          {pdfError === null ? (
            <p>{SUMMARY_FILE}: the organized overview.</p>
          ) : (
            <ErrorBox title="Claim File Summary PDF could not be written (see below). The document copies were still exported.">{pdfError}</ErrorBox>
          )}
          <p>
            Documents folder: {copies} {copies === 1 ? "copy" : "copies"}, filed by category.
            {withoutFile > 0 && ` (${withoutFile} vault ${withoutFile === 1 ? "entry has" : "entries have"} no attached file; listed in the summary only.)`}
          </p>
          <CopiesWarning>These copies are not encrypted. Hand the folder only to your representative, and delete it once they have it.</CopiesWarning>
        </div>
      );
      footer = <DoneButton onClose={onClose} />;
      break;
    }
    case "pick":
      body = (
        <div className="flex flex-col gap-4 text-sm">
          <p>
            The packet is one folder for your accredited representative (VSO): a “Claim File Summary” PDF of everything you have gathered, plus copies of the documents you choose, filed by category. The copies are not encrypted, so the folder goes to your representative
            only.
          </p>
          <Field label="Your name (optional)" hint="Shown on the summary's cover page.">
            {(ids) => <TextInput {...ids} value={name} onChange={(e) => setName(e.target.value)} autoComplete="name" />}
          </Field>
          <fieldset className="flex flex-col gap-2">
            <legend className="flex w-full flex-wrap items-center gap-2 font-semibold">
              Documents to include
              {documents && (
                <span className="font-normal text-[var(--lk-muted)]">
                  ({chosen.size} of {documents.length})
                </span>
              )}
            </legend>
            {documents && documents.length > 0 && (
              <div className="flex gap-2">
                <Button variant="link" onClick={() => setChosen(new Set(documents.map((d) => d.id)))}>
                  Select all
                </Button>
                <Button variant="link" onClick={() => setChosen(new Set())}>
                  None
                </Button>
              </div>
            )}
            {loadError ? (
              <ErrorBox>{loadError}</ErrorBox>
            ) : documents === null ? (
              <p role="status">Loading documents…</p>
            ) : documents.length === 0 ? (
              <p>No documents yet. Import your records first, then build the packet.</p>
            ) : (
              groups.map(([category, docs]) => (
                <div key={category}>
                  <p className="mb-1 font-medium text-[var(--lk-muted)]">{category}</p>
                  <ul className="flex flex-col gap-1">
                    {docs.map((d) => (
                      <li key={d.id}>
                        <label className="flex cursor-pointer items-start gap-2">
                          <input
                            type="checkbox"
                            className="mt-1"
                            checked={chosen.has(d.id)}
                            onChange={(e) => setChosen((s) => withMember(s, d.id, e.target.checked))}
                          />
                          <span>
                            {d.title}
                            {d.fileBlobPath === "" && <span className="block text-xs text-[var(--lk-muted)]">No attached file — listed in the summary only</span>}
                          </span>
                        </label>
                      </li>
                    ))}
                  </ul>
                </div>
              ))
            )}
          </fieldset>
        </div>
      );
      footer = (
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={chosen.size === 0} onClick={() => void build()}>
            Choose folder &amp; generate
          </Button>
        </>
      );
      break;
  }

  return <FolderDialogFrame shared={shared} title={title} body={body} footer={footer} onClose={onClose} printPortal={printer.portal} />;
}
