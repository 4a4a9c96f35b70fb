// The document search shared by the header box and the palette: the trimmed
// query, asked 180 ms after the last change; a newer query drops the answers of
// older ones.
import { TIMERS } from "../lib/storage";
import { useEffect, useState } from "react";
import type { Document } from "../bridge";
import { useApi } from "../shell/ApiContext";

export const SEARCH_DELAY_MS = TIMERS.searchDebounceMs;

export interface SearchState {
  /** The trimmed query the state belongs to. */
  query: string;
  /** Whether the call for `query` has finished (a failure counts as finished). */
  resolved: boolean;
  results: Document[];
  failed: boolean;
}

export function useDocumentSearch(text: string, limit?: number): SearchState {
  const api = useApi();
  const query = text.trim();
  const [state, setState] = useState<SearchState>({ query: "", resolved: true, results: [], failed: false });
  useEffect(() => {
    if (query === "") {
      setState({ query: "", resolved: true, results: [], failed: false });
      return;
    }
    let cancelled = false;
    setState((s) => (s.query === query ? s : { query, resolved: false, results: [], failed: false }));
    const timer = setTimeout(() => {
      api.listDocuments({ search: query, sort: "addedAt", descending: true, ...(limit !== undefined ? { limit } : {}) }).then(
        (docs) => {
          if (!cancelled) setState({ query, resolved: true, results: docs, failed: false });
        },
        () => {
          if (!cancelled) setState({ query, resolved: true, results: [], failed: true });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [api, query, limit]);
  return state.query === query ? state : { query, resolved: query === "", results: [], failed: false };
}
