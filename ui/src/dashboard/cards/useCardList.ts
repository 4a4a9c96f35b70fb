// The list a card reads and changes: loaded when the card appears and whenever
// the main window's data version moves; a change tells the main window (which
// raises the version, so this card reloads with the others). A failure, of the
// load or of a change, is the card's own message; the list shown stays.
import { useCallback, useEffect, useState } from "react";
import { normalizeCommandError } from "../../bridge";
import { useAlive } from "../../lib/useAlive";

export function useCardList<T>(load: () => Promise<T[]>, dataVersion: number, onChanged: () => void) {
  const alive = useAlive();
  const [list, setList] = useState<T[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    let gone = false;
    load().then(
      (l) => {
        if (gone) return;
        setList(l);
        setError(null);
      },
      (e) => !gone && setError(normalizeCommandError(e).message),
    );
    return () => {
      gone = true;
    };
  }, [load, dataVersion, reload]);

  /** Reloads this card and tells the main window. */
  const changed = useCallback(() => {
    setReload((n) => n + 1);
    onChanged();
  }, [onChanged]);

  /** Runs a change; success reloads, failure shows its message. */
  const run = useCallback(
    (p: Promise<unknown>) =>
      p.then(
        () => alive.current && changed(),
        (e) => alive.current && setError(normalizeCommandError(e).message),
      ),
    [alive, changed],
  );

  return { list, error, changed, run };
}
