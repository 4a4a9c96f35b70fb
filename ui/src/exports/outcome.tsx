// What the export and handoff dialogs do and show the same way: asking where to
// make the folder, their frame with the step under way or the failure, where
// the folder was made, the warning that copies are not encrypted, and the
// closing button.
import type { ReactNode } from "react";
import { normalizeCommandError, type Bridge } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { Modal } from "../components/Modal";
import { displayPath } from "../lib/paths";

/**
 * Asks for the folder to make the new one in: its path, or null when the user
 * chose none or the dialog failed (`onFailure` then has its message).
 */
export async function chooseParentFolder(api: Bridge, title: string, onFailure: (message: string) => void): Promise<string | null> {
  let chosen: string | string[] | null;
  try {
    chosen = await api.desktop.openDialog({ title, directory: true, multiple: false });
  } catch (e) {
    onFailure(normalizeCommandError(e).message);
    return null;
  }
  const parent = Array.isArray(chosen) ? chosen[0] : chosen;
  return parent || null;
}

/** A step both dialogs show alike in place of their own content. */
export type SharedStep = { kind: "working"; title: string; step: string } | { kind: "failed"; title: string; message: string };

export interface FolderDialogFrameProps {
  /** The shared step shown, else null for the dialog's own title, body and footer. */
  shared: SharedStep | null;
  title: string;
  body: ReactNode;
  footer: ReactNode;
  onClose: () => void;
  /** Where the dialog's print views render. */
  printPortal: ReactNode;
}

/** The dialog: while a step is under way it can't be closed; a failure closes with "Done". */
export function FolderDialogFrame({ shared, title, body, footer, onClose, printPortal }: FolderDialogFrameProps) {
  if (shared?.kind === "working") {
    title = shared.title;
    body = <WorkingStep step={shared.step} />;
    footer = null;
  } else if (shared?.kind === "failed") {
    title = shared.title;
    body = <ErrorBox>{shared.message}</ErrorBox>;
    footer = <Button onClick={onClose}>Done</Button>;
  }
  return (
    <>
      <Modal title={title} wide onClose={shared?.kind === "working" ? undefined : onClose} footer={footer}>
        {body}
      </Modal>
      {printPortal}
    </>
  );
}

export function WorkingStep({ step }: { step: string }) {
  return (
    <p role="status" className="text-sm">
      {step}
    </p>
  );
}

export function CreatedAt({ folder }: { folder: string }) {
  return (
    <p>
      Created at: <span className="break-all font-mono text-xs">{displayPath(folder)}</span>
    </p>
  );
}

export function CopiesWarning({ children }: { children: ReactNode }) {
  return <p className="rounded-lg border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-3 py-2">{children}</p>;
}

export function DoneButton({ onClose }: { onClose: () => void }) {
  return (
    <Button variant="primary" onClick={onClose} data-autofocus>
      Done
    </Button>
  );
}
