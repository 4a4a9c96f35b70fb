// What a tracker card shows instead of its list when the list can't be edited
// safely: the load failed (retry), or the stored text can't be read (kept until
// the user chooses to replace it).
import { useState } from "react";
import { Button } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";

export function TrackerLoadFailed({ what, message, onRetry }: { what: string; message: string; onRetry: () => void }) {
  return (
    <ErrorBox className="my-2 text-sm" title={`Couldn't load ${what}.`}>
      <p>{message}</p>
      <p className="mt-1">Nothing was changed. Editing is off until it loads.</p>
      <Button className="mt-2 !px-3 !py-1.5 text-sm" onClick={onRetry}>
        Try again
      </Button>
    </ErrorBox>
  );
}

export function TrackerUnreadable({ what, text, onStartOver }: { what: string; text: string; onStartOver: () => void }) {
  const [confirming, setConfirming] = useState(false);
  return (
    <div role="alert" className="my-2 rounded-lg border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-3.5 py-3 text-sm">
      <p className="font-semibold">Your saved {what} can't be read.</p>
      <p className="mt-1">It is left exactly as stored. You can replace it with a new, empty {what}; the stored text is shown below if you want to copy it first.</p>
      <details className="mt-2">
        <summary className="cursor-pointer">Show the stored text</summary>
        <pre className="mt-1 max-h-40 overflow-auto rounded bg-[var(--lk-card)] p-2 text-xs break-all whitespace-pre-wrap">{text}</pre>
      </details>
      {confirming ? (
        <div className="mt-2 flex flex-wrap items-center gap-2">
          <span>Replace the stored {what}? This can't be undone.</span>
          <Button variant="danger" className="!px-3 !py-1.5 text-sm" onClick={onStartOver}>
            Replace it
          </Button>
          <Button className="!px-3 !py-1.5 text-sm" onClick={() => setConfirming(false)}>
            Keep it
          </Button>
        </div>
      ) : (
        <Button className="mt-2 !px-3 !py-1.5 text-sm" onClick={() => setConfirming(true)}>
          Start a new {what}
        </Button>
      )}
    </div>
  );
}
