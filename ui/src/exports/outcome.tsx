// The pieces the export and handoff dialogs show the same way: the step under
// way, where the folder was made, the warning that copies are not encrypted,
// and the closing button.
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { displayPath } from "../lib/paths";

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
