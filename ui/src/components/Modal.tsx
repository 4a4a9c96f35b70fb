// Modal dialogs and the side panel.
//
// Each is a dialog for assistive technology (role, label, aria-modal), takes the
// keyboard focus when it opens and gives it back when it closes, keeps Tab
// inside itself, and closes on Escape and on a press on the dimmed backdrop —
// unless it has no `onClose` (a dialog that must not be dismissed, like a
// running restore). A form inside one that holds typed, unsaved text says so
// (`useUnsavedDraft`): closing the dialog then asks first, with "Keep editing"
// as the answer Enter or Escape gives. While one is open the page behind it does not scroll, and
// its own scrolling stops at its ends instead of passing on to the page.
import { createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { holdPageScroll } from "../lib/pageScroll";
import { createPortal } from "react-dom";
import { Button } from "./Button";
import { CloseIcon } from "./Icon";
import { isTabKey, keyName } from "../lib/keys";

export const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The open dialogs, newest last: only the newest one answers keys, so a
// confirmation opened over a panel gets Escape and Tab to itself.
const openDialogs: { box: RefObject<HTMLElement | null> }[] = [];

/** True while a dialog or panel is open (it holds the keyboard; the screen behind takes no focus). */
export function dialogOpen(): boolean {
  return openDialogs.length > 0;
}

/**
 * Whether the focus is on `end`, the first or last control of a dialog, as
 * Tab sees it: an option button stands for its whole group, since Tab leaves
 * a group from whichever of its buttons has the focus (the arrows move
 * within). A group at a dialog's end would otherwise let Tab out of the
 * dialog, and out of the page, from its other buttons.
 */
function atEnd(end: HTMLElement): boolean {
  const now = document.activeElement;
  if (now === end) return true;
  return (
    end instanceof HTMLInputElement &&
    now instanceof HTMLInputElement &&
    end.type === "radio" &&
    now.type === "radio" &&
    end.name !== "" &&
    now.name === end.name &&
    now.form === end.form
  );
}

/** Focus, Tab trapping and Escape for a dialog box (also for panels built on their own). */
export function useDialogFocus(box: RefObject<HTMLElement | null>, onClose?: () => void) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const me = { box };
    openDialogs.push(me);
    const releaseScroll = holdPageScroll();
    const previous = document.activeElement as HTMLElement | null;
    const el = box.current;
    if (el && !el.contains(document.activeElement)) {
      const preferred = el.querySelector<HTMLElement>("[data-autofocus]") ?? el.querySelector<HTMLElement>(FOCUSABLE);
      (preferred ?? el).focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (!box.current || openDialogs[openDialogs.length - 1] !== me) return;
      if (keyName(e) === "Escape" && close.current) {
        e.preventDefault();
        e.stopPropagation();
        close.current();
        return;
      }
      if (!isTabKey(e)) return;
      const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && (atEnd(first) || !box.current.contains(document.activeElement))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (atEnd(last) || !box.current.contains(document.activeElement))) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      releaseScroll();
      openDialogs.splice(openDialogs.indexOf(me), 1);
      document.removeEventListener("keydown", onKey, true);
      // Back to what had the focus; when that is gone or disabled meanwhile,
      // to the dialog still open beneath (never to the page's top). When the
      // focus was nowhere (as right after an unlock, or behind a palette that
      // opened this), the screen's focus home takes it (the element marked
      // "data-focus-home", focusable by script only), so the keyboard is
      // somewhere the user can see.
      const wasSomewhere = previous !== null && previous !== document.body;
      if (wasSomewhere && document.contains(previous)) previous.focus();
      if (wasSomewhere && previous === document.activeElement) return;
      const beneath = openDialogs[openDialogs.length - 1]?.box.current;
      if (beneath && document.contains(beneath)) beneath.focus();
      else if (!document.activeElement || document.activeElement === document.body) document.querySelector<HTMLElement>("[data-focus-home]")?.focus();
    };
  }, [box]);
}

// ---- unsaved drafts

/** How a form tells the dialog around it whether it holds typed, unsaved text. */
const DraftContext = createContext<((form: object, unsaved: boolean) => void) | null>(null);

/**
 * Marks the dialog or panel around the caller as holding unsaved input while
 * `unsaved` is true: Escape, the ✕ and a press on the backdrop then ask before
 * throwing it away. A form's own Cancel button is not asked about.
 */
export function useUnsavedDraft(unsaved: boolean) {
  const report = useContext(DraftContext);
  const [me] = useState(() => ({}));
  useEffect(() => {
    report?.(me, unsaved);
  }, [report, me, unsaved]);
  useEffect(() => () => report?.(me, false), [report, me]);
}

/** `useUnsavedDraft` for a form drawn by the component that draws the dialog itself. */
export function UnsavedDraft({ unsaved }: { unsaved: boolean }) {
  useUnsavedDraft(unsaved);
  return null;
}

/** The close of a dialog that holds forms: asks first while one of them holds unsaved input. */
function useDraftGuard(onClose?: () => void) {
  const drafts = useRef(new Set<object>());
  const [asking, setAsking] = useState(false);
  const report = useCallback((form: object, unsaved: boolean) => {
    if (unsaved) drafts.current.add(form);
    else drafts.current.delete(form);
  }, []);
  const requestClose = onClose
    ? () => {
        if (drafts.current.size > 0) setAsking(true);
        else onClose();
      }
    : undefined;
  const question =
    asking && onClose ? (
      <DiscardDraftDialog
        onKeep={() => setAsking(false)}
        onDiscard={() => {
          setAsking(false);
          onClose();
        }}
      />
    ) : null;
  return { report, requestClose, question };
}

function DiscardDraftDialog({ onKeep, onDiscard }: { onKeep: () => void; onDiscard: () => void }) {
  return (
    <Modal
      title="Discard what you typed?"
      onClose={onKeep}
      role="alertdialog"
      footer={
        <>
          <Button onClick={onDiscard}>Discard</Button>
          <Button variant="primary" onClick={onKeep} data-autofocus>
            Keep editing
          </Button>
        </>
      }
    >
      <p className="text-sm">What you typed here hasn't been saved. Closing now throws it away.</p>
    </Modal>
  );
}

export interface ModalProps {
  title: ReactNode;
  children: ReactNode;
  /** Absent: the dialog cannot be dismissed (no ✕, no Escape, no backdrop). */
  onClose?: () => void;
  wide?: boolean;
  /** Buttons at the foot of the dialog. */
  footer?: ReactNode;
  role?: "dialog" | "alertdialog";
  /** Whenever this changes, the body starts again at its top (another item shown in the same dialog). */
  scrollKey?: unknown;
}

export function Modal({ title, children, onClose, wide, footer, role = "dialog", scrollKey }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const draft = useDraftGuard(onClose);
  useDialogFocus(box, draft.requestClose);
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = 0;
  }, [scrollKey]);
  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-[var(--lk-backdrop)] p-4"
      onMouseDown={(e) => {
        if (draft.requestClose && e.target === e.currentTarget) draft.requestClose();
      }}
    >
      <div
        ref={box}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={`flex max-h-[85vh] w-full flex-col rounded-2xl border border-[var(--lk-border)] bg-[var(--lk-card)] text-[var(--lk-fg)] shadow-xl ${wide ? "max-w-2xl" : "max-w-md"}`}
      >
        <div className="flex items-start justify-between gap-3 border-b border-[var(--lk-border)] px-5 py-4">
          <h2 id={titleId} className="text-lg font-semibold">
            {title}
          </h2>
          {draft.requestClose && (
            <button type="button" aria-label="Close" title="Close" onClick={draft.requestClose} className="-m-1 rounded-md p-1 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]">
              <CloseIcon width={20} height={20} />
            </button>
          )}
        </div>
        <div ref={body} className="overflow-y-auto overscroll-contain px-5 py-4">
          <DraftContext.Provider value={draft.report}>{children}</DraftContext.Provider>
        </div>
        {footer && <div className="flex flex-wrap justify-end gap-2 border-t border-[var(--lk-border)] px-5 py-3">{footer}</div>}
      </div>
      {draft.question}
    </div>,
    document.body,
  );
}

export interface ConfirmDialogProps {
  title: ReactNode;
  message: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
  confirmLabel?: string;
  /** A destructive action shows a red button (the default); otherwise the primary style. */
  destructive?: boolean;
}

export function ConfirmDialog({ title, message, onConfirm, onCancel, confirmLabel = "Delete", destructive = true }: ConfirmDialogProps) {
  return (
    <Modal
      title={title}
      onClose={onCancel}
      role="alertdialog"
      footer={
        <>
          <Button onClick={onCancel} data-autofocus>
            Cancel
          </Button>
          <Button variant={destructive ? "danger" : "primary"} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      {message}
    </Modal>
  );
}

export interface SidePanelProps {
  title: ReactNode;
  children: ReactNode;
  onClose: () => void;
  wide?: boolean;
  /** A width in pixels other than the standard ones. */
  width?: number;
  /** The close button's name ("Close panel" unless given). */
  closeLabel?: string;
  /** Controls shown in the panel's head, under its title. */
  actions?: ReactNode;
}

/** A panel docked to the right over a dimmed backdrop. */
export function SidePanel({ title, children, onClose, wide, width, closeLabel = "Close panel", actions }: SidePanelProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const draft = useDraftGuard(onClose);
  const requestClose = draft.requestClose!;
  useDialogFocus(box, requestClose);
  return createPortal(
    <div
      className="fixed inset-0 z-50 flex justify-end bg-[var(--lk-backdrop)]"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) requestClose();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        style={{ width: width ?? (wide ? 600 : 420), maxWidth: "95vw" }}
        className="flex h-full flex-col border-l border-[var(--lk-border)] bg-[var(--lk-card)] text-[var(--lk-fg)] shadow-xl"
      >
        <div className="flex flex-col gap-2 border-b border-[var(--lk-border)] px-5 py-4">
          <div className="flex items-start justify-between gap-3">
            <h2 id={titleId} className="min-w-0 break-words text-lg font-semibold">
              {title}
            </h2>
            <button type="button" aria-label={closeLabel} title={closeLabel} onClick={requestClose} className="-m-1 rounded-md p-1 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]">
              <CloseIcon width={20} height={20} />
            </button>
          </div>
          {actions}
        </div>
        <div className="flex-1 overflow-y-auto overscroll-contain px-5 py-4">
          <DraftContext.Provider value={draft.report}>{children}</DraftContext.Provider>
        </div>
      </div>
      {draft.question}
    </div>,
    document.body,
  );
}
