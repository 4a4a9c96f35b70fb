// "Erase or remove Larkspindle": every folder the records occupy on this
// computer, the folders the user chose (ticked to go too), a backup offered
// first, a typed confirmation, then the native erase and its report.
//
// The page's own local storage (preferences, saved exports) is cleared only
// once the erase has answered: a refused erase leaves everything, including
// the list of export folders the user may still want to delete, as it was.
// Linux has no uninstaller: "remove" erases the same data and then says how to
// remove the program.
import { useEffect, useState } from "react";
import { normalizeCommandError, type EraseReport, type RemovableItem } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { SidePanel } from "../components/Modal";
import { TextInput } from "../components/Field";
import { savedExportPaths } from "../exports/savedExports";
import { formatBackupSize } from "../lib/sizes";
import { applyTheme } from "../lib/preferences";
import { clearPageStorage } from "../lib/storage";
import { withMember } from "../lib/sets";
import { forgetBackupRestored } from "../lib/restoredThisRun";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";

export const CONFIRM_WORD = "ERASE";

export type EraseMode = "erase" | "remove";

/** Whether the typed text confirms: trimmed and upper-cased, exactly the word. */
export function confirmsErase(typed: string): boolean {
  return typed.trim().toUpperCase() === CONFIRM_WORD;
}

export interface EraseDialogProps {
  onClose: () => void;
  /** Close this and open Settings for a backup. */
  onBackupFirst: () => void;
  /** Everything is gone: the page returns to the setup screen. */
  onErased: () => void;
}

function ItemLine({ item }: { item: RemovableItem }) {
  return (
    <span className="block">
      <span className="font-medium">{item.label}</span> <span className="text-[var(--lk-muted)]">({formatBackupSize(item.bytes)})</span>
      {item.note && <span className="block text-[var(--lk-muted)]">{item.note}</span>}
      <span className="block break-all font-mono text-xs">{item.path}</span>
    </span>
  );
}

export function EraseDialog({ onClose, onBackupFirst, onErased }: EraseDialogProps) {
  const api = useApi();
  const alive = useAlive();
  const [items, setItems] = useState<RemovableItem[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [mode, setMode] = useState<EraseMode | null>(null);
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [report, setReport] = useState<EraseReport | null>(null);

  useEffect(() => {
    api.listRemovableItems(savedExportPaths()).then(
      (list) => alive.current && setItems(list),
      (e) => alive.current && setListError(normalizeCommandError(e).message),
    );
  }, [api, alive]);

  const core = (items ?? []).filter((i) => i.kind === "core");
  const outside = (items ?? []).filter((i) => i.kind === "outside");
  const coreBytes = core.reduce((sum, i) => sum + (i.bytes > 0 ? i.bytes : 0), 0);
  const canErase = mode !== null && !busy && confirmsErase(typed);

  const erase = async () => {
    if (!canErase) return;
    setError(null);
    setBusy(true);
    let answer: EraseReport;
    try {
      answer = await api.eraseEverything([...ticked], false);
    } catch (e) {
      if (alive.current) {
        setError(normalizeCommandError(e).message);
        setBusy(false);
      }
      return;
    }
    clearPageStorage();
    // The theme was read from the storage just cleared: the page takes the
    // default one now, not at the next start.
    applyTheme();
    forgetBackupRestored();
    if (alive.current) setReport(answer);
  };

  const closeReport = () => {
    if (mode === "remove") {
      api.quitApp().catch(() => {});
      return;
    }
    onClose();
    onErased();
  };

  if (report) {
    const n = report.deleted.length;
    return (
      <SidePanel key="report" title="Done" wide onClose={closeReport}>
        <div className="flex flex-col gap-3 text-sm">
          <p role="status" className="font-medium">
            {n} {n === 1 ? "folder" : "folders"} removed.
          </p>
          {mode === "remove" && (
            <p>
              To finish removing Larkspindle, uninstall the program the way you installed it: with your package manager, or by deleting the folder you unpacked it into. Larkspindle will quit when you close this report.
            </p>
          )}
          {report.failed.length > 0 && (
            <div className="rounded-lg border border-[var(--lk-danger-border)] bg-[var(--lk-danger-bg)] p-3">
              <p className="font-semibold text-[var(--lk-danger)]">These could not be removed:</p>
              <ul className="mt-1 list-disc pl-5">
                {report.failed.map(([path, reason]) => (
                  <li key={path}>
                    <span className="break-all font-mono text-xs">{path}</span>: {reason}
                  </li>
                ))}
              </ul>
              <p className="mt-2">You can delete these folders yourself in your file manager.</p>
            </div>
          )}
          <div>
            <Button variant="primary" onClick={closeReport} data-autofocus>
              Close
            </Button>
          </div>
        </div>
      </SidePanel>
    );
  }

  return (
    <SidePanel title="Erase or remove Larkspindle" wide onClose={busy ? () => {} : onClose}>
      <div className="flex flex-col gap-4 text-sm">
        <p>Everything Larkspindle knows about you is on this computer, in the folders below. Nothing is on a server, so nothing can be restored by us or anyone else once it is gone.</p>
        {listError ? (
          <ErrorBox>{listError}</ErrorBox>
        ) : items === null ? (
          <p role="status" className="text-[var(--lk-muted)]">
            Looking at what is on this computer...
          </p>
        ) : (
          <>
            <section aria-labelledby="erase-core">
              <h3 id="erase-core" className="mb-2 font-semibold">
                Always removed ({formatBackupSize(coreBytes)})
              </h3>
              <ul className="flex flex-col gap-2">
                {core.map((item) => (
                  <li key={item.id} className="rounded-lg border border-[var(--lk-border)] p-2.5">
                    <ItemLine item={item} />
                  </li>
                ))}
              </ul>
            </section>
            {outside.length > 0 && (
              <section aria-labelledby="erase-outside">
                <h3 id="erase-outside" className="mb-1 font-semibold">
                  Also on this computer
                </h3>
                <p className="mb-2 text-[var(--lk-muted)]">These are folders you chose, so they are left alone unless you tick them. Check the path before you do: anything else in a ticked folder goes too.</p>
                <ul className="flex flex-col gap-2">
                  {outside.map((item) => (
                    <li key={item.id}>
                      <label className="flex cursor-pointer items-start gap-2.5 rounded-lg border border-[var(--lk-border)] p-2.5">
                        <input
                          type="checkbox"
                          className="mt-1"
                          checked={ticked.has(item.id)}
                          disabled={busy}
                          onChange={(e) => setTicked((set) => withMember(set, item.id, e.target.checked))}
                        />
                        <ItemLine item={item} />
                      </label>
                    </li>
                  ))}
                </ul>
              </section>
            )}
          </>
        )}

        <div className="flex flex-wrap items-center gap-3 rounded-lg border border-[var(--lk-border)] p-3">
          <p className="flex-1">Want to keep a copy first? A backup file holds everything and can be restored later on any computer.</p>
          <Button onClick={onBackupFirst} disabled={busy}>
            Make a backup first
          </Button>
        </div>

        <fieldset className="flex flex-col gap-2" disabled={busy}>
          <legend className="mb-1 font-semibold">What would you like to do?</legend>
          {(
            [
              ["erase", "Erase everything and start over", "Deletes your records and settings. Larkspindle stays installed and opens fresh, as if it were new."],
              ["remove", "Remove Larkspindle from this computer", "Everything above. To finish, uninstall the program the way you installed it (your package manager, or delete its folder)."],
            ] as const
          ).map(([value, title, text]) => (
            <label key={value} className="flex cursor-pointer items-start gap-2.5 rounded-lg border border-[var(--lk-border)] p-2.5">
              <input type="radio" name="erase-mode" className="mt-1" checked={mode === value} onChange={() => setMode(value)} />
              <span>
                <span className="block font-medium">{title}</span>
                <span className="block text-[var(--lk-muted)]">{text}</span>
              </span>
            </label>
          ))}
        </fieldset>

        {mode && (
          <form
            className="flex flex-col gap-2 rounded-lg border border-[var(--lk-danger-border)] bg-[var(--lk-danger-bg)] p-3"
            onSubmit={(e) => {
              e.preventDefault();
              void erase();
            }}
          >
            <label htmlFor="erase-confirm" className="text-[var(--lk-danger)]">
              This cannot be undone. Type <strong>{CONFIRM_WORD}</strong> to confirm.
            </label>
            <TextInput
              id="erase-confirm"
              aria-label={`Type ${CONFIRM_WORD} to confirm`}
              placeholder={CONFIRM_WORD}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              value={typed}
              disabled={busy}
              onChange={(e) => setTyped(e.target.value)}
            />
            <div>
              <Button type="submit" variant="danger" disabled={!canErase}>
                {busy ? "Erasing..." : mode === "erase" ? "Erase everything" : "Erase everything and remove"}
              </Button>
            </div>
          </form>
        )}
        {error && <ErrorBox>{error}</ErrorBox>}
      </div>
    </SidePanel>
  );
}
