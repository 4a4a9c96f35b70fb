// Rendering a print view into "print-root" and saving it as a PDF.
//
// `PrintPortal` renders its view into "print-root", waits 120 ms for it to lay
// out, then runs `printViewToPdf`; `onDone` receives null on success or the
// failure's message. It runs once per mount: a portal that goes away first
// cancels its timer and ignores a late outcome. Callers show their own notice.
//
// `usePrintJob` wraps it for screens: `print(view, path)` resolves to the same
// null-or-message once that view has been saved, and `portal` is placed
// anywhere in the screen's tree.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { normalizeCommandError } from "../bridge";
import { TIMERS } from "../lib/storage";
import { useApi } from "../shell/ApiContext";
import { PRINT_ROOT_ID, printViewToPdf } from "./printToPdf";

export const MISSING_PRINT_AREA = "The print area is missing — couldn't create the PDF.";
/** How long a view is given to render before it is captured. */
export const PRINT_DELAY_MS = TIMERS.printCaptureMs;

export interface PrintPortalProps {
  /** The print view (one of the views of this folder). */
  view: ReactNode;
  /** Where the PDF is written. */
  destPath: string;
  /** Null on success, else the message of the failure. */
  onDone: (error: string | null) => void;
}

export function PrintPortal({ view, destPath, onDone }: PrintPortalProps) {
  const api = useApi();
  const done = useRef(onDone);
  done.current = onDone;
  const target = typeof document === "undefined" ? null : document.getElementById(PRINT_ROOT_ID);
  const reportedMissing = useRef(false);

  useEffect(() => {
    if (!target) {
      if (!reportedMissing.current) {
        reportedMissing.current = true;
        done.current(MISSING_PRINT_AREA);
      }
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      printViewToPdf(api, destPath).then(
        () => live && done.current(null),
        (e) => live && done.current(normalizeCommandError(e).message),
      );
    }, PRINT_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // Once per mount: a new view or path is a new portal (give it a new key).
  }, []);

  return target ? createPortal(view, target) : null;
}

interface Job {
  id: number;
  view: ReactNode;
  destPath: string;
  resolve: (error: string | null) => void;
}

export interface PrintJob {
  /** Saves `view` to `destPath`; resolves to null on success or the failure's message. */
  print: (view: ReactNode, destPath: string) => Promise<string | null>;
  /** True while a view is being saved. */
  busy: boolean;
  /** Place this in the screen's tree; it holds the view while it is saved. */
  portal: ReactNode;
}

let nextJobId = 1;

export function usePrintJob(): PrintJob {
  const [job, setJob] = useState<Job | null>(null);
  const print = useCallback(
    (view: ReactNode, destPath: string) =>
      new Promise<string | null>((resolve) => {
        setJob({ id: nextJobId++, view, destPath, resolve });
      }),
    [],
  );
  const portal = job ? (
    <PrintPortal
      key={job.id}
      view={job.view}
      destPath={job.destPath}
      onDone={(error) => {
        setJob((current) => (current?.id === job.id ? null : current));
        job.resolve(error);
      }}
    />
  ) : null;
  return { print, busy: job !== null, portal };
}
