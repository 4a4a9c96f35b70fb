// "Get help": how to reach support, with the details worth including. Nothing
// is sent anywhere by the application; the user's mail program does the sending.
import { useEffect, useState, type FocusEvent } from "react";
import { useApi } from "../shell/ApiContext";
import { openLink, SUPPORT_EMAIL, VA_CLAIM_STATUS_URL } from "../lib/links";
import { useAlive } from "../lib/useAlive";
import { Button } from "./Button";
import { Modal } from "./Modal";

export function supportMailUrl(version: string | null, line: string): string {
  const subject = `Larkspindle help (v${version ?? "?"})`;
  const body = `What happened:\n\n\nWhat I expected:\n\n\n--\n${line}`;
  return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

const selectAll = (e: FocusEvent<HTMLInputElement | HTMLTextAreaElement>) => e.currentTarget.select();

export function SupportDialog({ onClose }: { onClose: () => void }) {
  const api = useApi();
  const alive = useAlive();
  const [version, setVersion] = useState<string | null>(null);
  const [mailFailed, setMailFailed] = useState(false);
  useEffect(() => {
    api.desktop.appVersion().then(
      (v) => alive.current && setVersion(v),
      () => {},
    );
  }, [api, alive]);
  const line = `Larkspindle ${version ?? "unknown"} · ${typeof navigator === "undefined" ? "" : navigator.userAgent}`;

  return (
    <Modal title="Get help" onClose={onClose} footer={<Button onClick={onClose}>Close</Button>}>
      <div className="flex flex-col gap-4 text-sm">
        <Button
          variant="primary"
          data-autofocus
          onClick={() => {
            setMailFailed(false);
            api.desktop.openUrl(supportMailUrl(version, line)).catch(() => alive.current && setMailFailed(true));
          }}
        >
          Email support
        </Button>
        {mailFailed && <p role="alert" className="text-[var(--lk-danger)]">Couldn't open your email app. Write to the address below instead.</p>}
        <label className="flex flex-col gap-1">
          <span className="font-semibold">Or write to:</span>
          <input readOnly value={SUPPORT_EMAIL} onFocus={selectAll} className="rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2" />
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-semibold">Helpful to include (nothing is ever sent automatically):</span>
          <textarea readOnly rows={3} value={line} onFocus={selectAll} className="resize-none rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 font-mono text-xs" />
        </label>
        <p>
          Checking on a claim?{" "}
          <Button variant="link" onClick={() => openLink(api, VA_CLAIM_STATUS_URL)}>
            See your claim status on VA.gov
          </Button>
        </p>
        <p className="text-[var(--lk-muted)]">Your vault and its contents never leave this computer. A support email contains only what you choose to write.</p>
      </div>
    </Modal>
  );
}
