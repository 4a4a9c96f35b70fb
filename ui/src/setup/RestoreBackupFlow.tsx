// Restore from a backup file: pick the file, confirm, restore, and say what
// happened. Shared by the setup and lock screens; the vault is locked afterwards.
import { useState } from "react";
import { normalizeCommandError } from "../bridge";
import { Button } from "../components/Button";
import { ConfirmDialog, Modal } from "../components/Modal";
import { useApi } from "../shell/ApiContext";
import { useAlive } from "../lib/useAlive";
import { noteBackupRestored } from "../lib/restoredThisRun";

type Flow =
  | { step: "idle" }
  | { step: "confirm"; path: string }
  | { step: "busy" }
  | { step: "done"; keptAt: string | null }
  | { step: "error"; message: string };

export const BACKUP_FILTER = { name: "Larkspindle backup", extensions: ["larkspindle", "tamrick"] };

/** What a finished restore says, here and after a restore from Settings: unlock with the backup's password, and where the previous vault went. */
export function BackupRestoredDialog({ keptAt, onClose }: { keptAt: string | null; onClose: () => void }) {
  return (
    <Modal title="Backup restored" onClose={onClose} footer={<Button variant="primary" onClick={onClose} data-autofocus>OK</Button>}>
      <div className="flex flex-col gap-3 text-sm">
        <p>Now unlock with the master password from when this backup was made.</p>
        {keptAt && (
          <>
            <p>
              Your previous vault was kept at: <span className="break-all font-mono text-xs">{keptAt}</span>
            </p>
            <p className="text-[var(--lk-muted)]">Pre-restore folders are never deleted automatically. Once you have checked the restored vault, remove that folder yourself.</p>
          </>
        )}
      </div>
    </Modal>
  );
}

export function RestoreBackupFlow({ onRestored }: { onRestored: () => void }) {
  const api = useApi();
  const alive = useAlive();
  const [flow, setFlow] = useState<Flow>({ step: "idle" });
  const set = (f: Flow) => alive.current && setFlow(f);

  const choose = async () => {
    try {
      const picked = await api.desktop.openDialog({ title: "Choose a Larkspindle backup", multiple: false, directory: false, filters: [BACKUP_FILTER] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) set({ step: "confirm", path });
    } catch (e) {
      set({ step: "error", message: normalizeCommandError(e).message });
    }
  };

  const restore = async (path: string) => {
    set({ step: "busy" });
    try {
      const keptAt = await api.restoreBackup(path);
      noteBackupRestored();
      set({ step: "done", keptAt });
      // The lock screen comes in a new page, which shows this message: the
      // window keeps it until then.
      await api.desktop.renewPage("restore", { kind: "restored", keptAt }).catch(() => false);
    } catch (e) {
      set({ step: "error", message: normalizeCommandError(e).message });
    }
  };

  const finish = () => {
    set({ step: "idle" });
    onRestored();
  };

  return (
    <>
      <Button onClick={() => void choose()} disabled={flow.step === "busy"}>
        Restore from a backup file…
      </Button>

      {flow.step === "confirm" && (
        <ConfirmDialog
          title="Restore this backup?"
          confirmLabel="Restore backup"
          destructive={false}
          onCancel={() => set({ step: "idle" })}
          onConfirm={() => void restore(flow.path)}
          message={
            <div className="flex flex-col gap-3 text-sm">
              <p className="break-all rounded-md bg-[var(--lk-quiet-bg)] px-3 py-2 font-mono text-xs">{flow.path}</p>
              <ul className="list-disc space-y-1.5 pl-5">
                <li>Any current vault is kept: it is moved into a “pre-restore” folder next to the vault, not deleted.</li>
                <li>You will unlock with the master password from when the backup was made.</li>
              </ul>
            </div>
          }
        />
      )}

      {flow.step === "busy" && (
        <Modal title="Restoring…">
          <p role="status" className="text-sm">
            Restoring your backup…
          </p>
        </Modal>
      )}

      {flow.step === "done" && <BackupRestoredDialog keptAt={flow.keptAt} onClose={finish} />}

      {flow.step === "error" && (
        <Modal title="Couldn't restore" role="alertdialog" onClose={() => set({ step: "idle" })} footer={<Button onClick={() => set({ step: "idle" })} data-autofocus>Close</Button>}>
          <div className="flex flex-col gap-3 text-sm">
            <p className="break-words font-medium text-[var(--lk-danger)]" data-testid="restore-error">
              {flow.message}
            </p>
            <p>Nothing was changed if the backup file couldn't be read.</p>
          </div>
        </Modal>
      )}
    </>
  );
}
