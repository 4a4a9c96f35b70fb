// The "Benefits & conditions" panel: the calculator cards, then the claimed
// conditions with their VA ratings and limb tags, each expandable to what is
// linked to it. Every figure comes from the native side; the panel reloads the
// conditions after each change and reports it through `onDataChanged`.
import { useCallback, useEffect, useRef, useState } from "react";
import { normalizeCommandError, type CombinedRating, type Condition, type Document, type LimbTag, type MonthlyPay } from "../bridge";
import { Button } from "../components/Button";
import { PanelError } from "../components/ErrorBox";
import { Notice, useTimedNotice } from "../components/Notice";
import { TIMERS } from "../lib/storage";
import { ConfirmDialog, useUnsavedDraft } from "../components/Modal";
import { useAlive } from "../lib/useAlive";
import { usePendingFocus } from "../lib/usePendingFocus";
import { BenefitsSummaryPrintView, usePrintJob } from "../print";
import { useApi } from "../shell/ApiContext";
import { CombinedRatingCard } from "./CombinedRatingCard";
import { ConditionDetail, type LinkedItems } from "./ConditionDetail";
import { FileCoverageCard } from "./FileCoverageCard";
import { HousingCard } from "./HousingCard";
import { MonthlyPayCard } from "./MonthlyPayCard";
import { payInputFromProfile } from "./payInputs";
import { inputClass, LIMBS, RATING_STEPS, selectClass, smallButton } from "./ui";
import { displayPath } from "../lib/paths";
import { keyName } from "../lib/keys";

export interface BenefitsPanelProps {
  /** Raised by every change the panel makes. */
  onDataChanged: () => void;
  /** Opens a document in the drawer (the main window closes the panel). */
  onOpenDocument: (doc: Document) => void;
  onOpenJournal: () => void;
  onOpenAppointments: () => void;
  onOpenHandoff: () => void;
  /** Raised by changes elsewhere (a document imported): refreshes the coverage card. */
  dataVersion?: number;
}

interface Expanded {
  id: number;
  items: LinkedItems | null;
}

function NameForm({ initial, placeholder, label, submitLabel, onSubmit, onCancel }: { initial: string; placeholder?: string; label: string; submitLabel: string; onSubmit: (name: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  const empty = text.trim() === "";
  useUnsavedDraft(text.trim() !== initial.trim());
  // Escape cancels the form rather than closing the panel, whose own listener
  // runs in the capture phase on the document: listen before it, on the window.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (keyName(e) !== "Escape" || e.target !== input.current) return;
      e.preventDefault();
      e.stopPropagation();
      cancel.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <form
      className="flex flex-1 flex-wrap items-center gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        if (!empty) onSubmit(text.trim());
      }}
    >
      <input
        ref={input}
        autoFocus
        aria-label={label}
        className={`${inputClass} min-w-0 flex-1`}
        placeholder={placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <Button type="submit" variant="primary" className={smallButton} disabled={empty}>
        {submitLabel}
      </Button>
      <Button className={smallButton} onClick={onCancel}>
        Cancel
      </Button>
    </form>
  );
}

export function BenefitsPanel({ onDataChanged, onOpenDocument, onOpenJournal, onOpenAppointments, onOpenHandoff, dataVersion }: BenefitsPanelProps) {
  const api = useApi();
  const alive = useAlive();
  const [conditions, setConditions] = useState<Condition[]>([]);
  const [expanded, setExpanded] = useState<Expanded | null>(null);
  const [adding, setAdding] = useState(false);
  const [renaming, setRenaming] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<Condition | null>(null);
  const [combined, setCombined] = useState(0);
  const [printing, setPrinting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useTimedNotice(TIMERS.notice.benefitsPdf);
  const expandedId = useRef<number | null>(null);
  const printer = usePrintJob();
  const focus = usePendingFocus();

  const fail = useCallback((e: unknown) => alive.current && setError(normalizeCommandError(e).message), [alive]);

  const reload = useCallback(
    () =>
      api.listConditions().then((list) => {
        if (alive.current) setConditions(list);
      }, fail),
    [api, alive, fail],
  );

  useEffect(() => {
    reload();
  }, [reload]);

  const expand = useCallback(
    (id: number | null) => {
      expandedId.current = id;
      setExpanded(id === null ? null : { id, items: null });
      if (id === null) return;
      Promise.all([api.listDocuments({ relatedConditionId: id }), api.listSymptomEntries({ relatedConditionId: id }), api.listAppointments(null, id), api.conditionMentions(id)]).then(
        ([documents, entries, appointments, mentions]) => {
          if (!alive.current || expandedId.current !== id) return;
          setExpanded({ id, items: { documents, entries, appointments, mentions } });
        },
        (e) => {
          if (!alive.current || expandedId.current !== id) return;
          expandedId.current = null;
          setExpanded(null);
          fail(e);
        },
      );
    },
    [api, alive, fail],
  );

  /** Runs a change, then reloads and reports it; a failure goes to the error box. */
  const change = async (run: () => Promise<unknown>, after?: () => void) => {
    try {
      await run();
      if (!alive.current) return;
      setError(null);
      after?.();
      await reload();
      onDataChanged();
    } catch (e) {
      fail(e);
    }
  };

  // Focus goes to the new condition once the list shows it.
  const add = (name: string) =>
    change(async () => {
      const created = await api.createCondition(name, false);
      setAdding(false);
      expand(created.id);
      focus.focus(`condition-${created.id}`, "add-condition", false);
    }).finally(focus.settle);

  const setRating = (c: Condition, vaRating: number | null, limb: LimbTag | null) => change(() => api.setConditionRating(c.id, vaRating, limb));

  const openMention = (id: number) => {
    api.getDocument(id).then(
      (doc) => alive.current && onOpenDocument(doc),
      () => {},
    );
  };

  const onSavedResult = useCallback((r: CombinedRating | null) => setCombined(r?.combined ?? 0), []);

  // The summary PDF: the breakdown for the stored dependants (none when that
  // fails), then the destination, then the print view with what the panel shows.
  const printSummary = async () => {
    if (!conditions.some((c) => c.vaRating !== null)) {
      setError("Add a VA rating to at least one condition first.");
      return;
    }
    const shown = conditions;
    const rating = combined;
    setPrinting(true);
    try {
      let breakdown: MonthlyPay | null = null;
      try {
        breakdown = await api.monthlyPay(payInputFromProfile(await api.getPayProfile(), rating));
      } catch {
        breakdown = null;
      }
      const path = await api.desktop.saveDialog({ title: "Save benefits summary PDF", defaultPath: "Benefits summary.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] });
      if (!alive.current || !path) return;
      const failure = await printer.print(<BenefitsSummaryPrintView conditions={shown} combined={rating} breakdown={breakdown} generatedAt={new Date()} />, path);
      if (!alive.current) return;
      setError(failure);
      setNotice(failure === null ? `Saved ${displayPath(path)}` : null);
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) {
        setPrinting(false);
        // The button was disabled while the PDF was made, which drops focus.
        focus.focus("summary-pdf");
      }
    }
  };

  return (
    <div className="space-y-3" ref={focus.root}>
      <PanelError message={error} />
      {conditions.length > 0 && (
        <>
          <CombinedRatingCard conditions={conditions} onSavedResult={onSavedResult} />
          <MonthlyPayCard combined={combined} />
        </>
      )}
      <HousingCard />
      <FileCoverageCard dataVersion={dataVersion} />

      <div className="flex flex-wrap items-center justify-between gap-2 pt-2">
        <h3 className="text-base font-semibold">Your conditions</h3>
        {conditions.length > 0 && (
          <div className="flex flex-wrap gap-2">
            <Button className={smallButton} disabled={printing} onClick={printSummary} data-focus-key="summary-pdf">
              Benefits summary PDF…
            </Button>
            <Button className={smallButton} onClick={onOpenHandoff}>
              VSO handoff packet…
            </Button>
          </div>
        )}
      </div>
      {notice && <Notice>{notice}</Notice>}

      {conditions.length === 0 ? (
        <p className="text-sm text-[var(--lk-muted)]">
          No conditions yet. Add a claimed condition (Tinnitus, PTSD, back…), then set its rating and link documents, journal entries, and appointments to it.
        </p>
      ) : (
        <ul className="divide-y divide-[var(--lk-border)] rounded-xl border border-[var(--lk-border)]">
          {conditions.map((c) => {
            const open = expanded?.id === c.id;
            return (
              <li key={c.id} className="px-3 py-2">
                <div className="flex items-center gap-2">
                  <button
                    type="button"
                    aria-expanded={open}
                    aria-label={`${open ? "Hide" : "Show"} linked items: ${c.name}`}
                    title={open ? "Hide linked items" : "Show linked items"}
                    className="rounded px-1 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]"
                    onClick={() => expand(open ? null : c.id)}
                    data-focus-key={`condition-${c.id}`}
                  >
                    <span aria-hidden="true">{open ? "▾" : "▸"}</span>
                  </button>
                  {renaming === c.id ? (
                    <NameForm
                      initial={c.name}
                      label="Condition name"
                      submitLabel="Save"
                      onCancel={() => {
                        setRenaming(null);
                        focus.focus(`rename-${c.id}`);
                      }}
                      onSubmit={(name) => change(() => api.updateCondition(c.id, name, undefined), () => setRenaming(null)).then(() => focus.focus(`rename-${c.id}`))}
                    />
                  ) : (
                    <>
                      {c.isServiceConnected && (
                        <span title="Service-connected" className="text-[var(--lk-accent)]">
                          <span aria-hidden="true">★</span>
                          <span className="sr-only">Service-connected:</span>
                        </span>
                      )}
                      <span className="min-w-0 flex-1 truncate text-sm font-medium">{c.name}</span>
                      <Button variant="link" className="text-sm" aria-label={`Rename ${c.name}`} onClick={() => setRenaming(c.id)} data-focus-key={`rename-${c.id}`}>
                        Rename
                      </Button>
                      <Button variant="link" className="text-sm" aria-label={`Delete ${c.name}`} onClick={() => setDeleting(c)}>
                        Delete
                      </Button>
                    </>
                  )}
                </div>
                <div className="mt-1.5 flex flex-wrap items-center gap-x-4 gap-y-1.5 pl-6 text-sm">
                  <label className="flex items-center gap-1.5" title="Marked service-connected on the decision">
                    <input type="checkbox" checked={c.isServiceConnected} onChange={() => change(() => api.updateCondition(c.id, undefined, !c.isServiceConnected))} />
                    Service-connected<span className="sr-only">: {c.name}</span>
                  </label>
                  <label className="flex items-center gap-1.5" title="The rating on this condition's VA decision letter">
                    Rating<span className="sr-only"> of {c.name}</span>
                    <select
                      className={selectClass}
                      value={c.vaRating ?? ""}
                      onChange={(e) => setRating(c, e.target.value === "" ? null : Number(e.target.value), c.bilateralLimb)}
                    >
                      <option value="">Not rated</option>
                      {RATING_STEPS.map((p) => (
                        <option key={p} value={p}>
                          {p} %
                        </option>
                      ))}
                    </select>
                  </label>
                  <label className="flex items-center gap-1.5" title="Tag arm/leg conditions so the bilateral factor applies when both sides are rated">
                    Limb<span className="sr-only"> of {c.name}</span>
                    <select
                      className={selectClass}
                      value={c.bilateralLimb ?? ""}
                      onChange={(e) => setRating(c, c.vaRating, e.target.value === "" ? null : (e.target.value as LimbTag))}
                    >
                      <option value="">None</option>
                      {LIMBS.map((l) => (
                        <option key={l.value} value={l.value}>
                          {l.label}
                        </option>
                      ))}
                    </select>
                  </label>
                </div>
                {open && (
                  <div className="mt-2 pl-6">
                    {expanded.items === null ? (
                      <p className="text-sm text-[var(--lk-muted)]">Loading…</p>
                    ) : (
                      <ConditionDetail
                        name={c.name}
                        {...expanded.items}
                        onOpenDocument={onOpenDocument}
                        onOpenMention={openMention}
                        onOpenJournal={onOpenJournal}
                        onOpenAppointments={onOpenAppointments}
                      />
                    )}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}

      {adding ? (
        <div className="flex">
          <NameForm
            initial=""
            label="New condition name"
            placeholder="Condition name (Tinnitus, PTSD, back…)"
            submitLabel="Add"
            onSubmit={add}
            onCancel={() => {
              setAdding(false);
              focus.focus("add-condition");
            }}
          />
        </div>
      ) : (
        <Button className={smallButton} onClick={() => setAdding(true)} data-focus-key="add-condition">
          + Add condition
        </Button>
      )}

      {deleting && (
        <ConfirmDialog
          title="Delete this condition?"
          message={<p>“{deleting.name}” will be removed. Documents, journal entries, and appointments linked to it are kept but unlinked.</p>}
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const c = deleting;
            setDeleting(null);
            void change(
              () => api.deleteCondition(c.id),
              () => {
                if (expandedId.current === c.id) expand(null);
              },
            ).then(() => focus.focus("add-condition"));
          }}
        />
      )}
      {printer.portal}
    </div>
  );
}
