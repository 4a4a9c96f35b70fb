// The two records cards: "Records you requested", a log of requests with the
// days each has been waiting, and "Get your records", the official places to
// ask. The card never contacts anyone; it only counts days.
import { useState } from "react";
import type { RecordRequest } from "../../bridge";
import { ErrorBox } from "../../components/ErrorBox";
import { formatLocalDate, todayLocalDate } from "../../lib/dates";
import { ARCHIVES_SERVICE_RECORDS_URL, MILCONNECT_URL, openLink, VA_CLAIM_STATUS_URL, VA_LETTERS_URL, VA_MEDICAL_RECORDS_URL } from "../../lib/links";
import { useApi } from "../../shell/ApiContext";
import { useCardList } from "./useCardList";
import { REQUEST_SOURCE_PRESETS, REQUEST_WHAT_PRESETS, requestStanding } from "./requests";
import { CardEmpty, CardFooter, CardForm, CardHeading, inputClass, SmallButton } from "./parts";
import { AddCardHeading, useAddForm } from "./useAddForm";
import { DateField } from "../../components/DateField";
import { hiddenBelow, ScrollCueBox } from "../../components/ScrollCueBox";

export interface RecordRequestsCardProps {
  dataVersion: number;
  onChanged: () => void;
  now?: () => Date;
}

function AddRequestForm({ today, onSaved, onCancel }: { today: string; onSaved: () => void; onCancel: () => void }) {
  const api = useApi();
  const [what, setWhat] = useState("");
  const [source, setSource] = useState("");
  const [sentOn, setSentOn] = useState(today);
  const [reference, setReference] = useState("");

  return (
    <CardForm
      label="Log a records request"
      submitLabel="Save"
      busyLabel="Saving…"
      ready={what.trim() !== "" && source.trim() !== "" && sentOn !== ""}
      send={() => api.createRecordRequest({ what: what.trim(), source: source.trim(), requestedOn: sentOn, reference: reference.trim() || null })}
      onDone={onSaved}
      onCancel={onCancel}
    >
      <label className="flex flex-col gap-1 text-xs font-semibold">
        What did you ask for?
        <input className={inputClass} list="lk-common-requests" value={what} onChange={(e) => setWhat(e.target.value)} />
      </label>
      <datalist id="lk-common-requests">
        {REQUEST_WHAT_PRESETS.map((p) => (
          <option key={p} value={p} />
        ))}
      </datalist>
      <label className="flex flex-col gap-1 text-xs font-semibold">
        Who did you ask?
        <input className={inputClass} list="lk-common-sources" value={source} onChange={(e) => setSource(e.target.value)} />
      </label>
      <datalist id="lk-common-sources">
        {REQUEST_SOURCE_PRESETS.map((p) => (
          <option key={p} value={p} />
        ))}
      </datalist>
      <div className="flex flex-wrap gap-2">
        <label className="flex flex-1 flex-col gap-1 text-xs font-semibold">
          Date you sent the request
          <DateField className={inputClass} value={sentOn} onChange={setSentOn} />
        </label>
        <label className="flex flex-1 flex-col gap-1 text-xs font-semibold">
          Reference no. (optional)
          <input className={inputClass} value={reference} onChange={(e) => setReference(e.target.value)} />
        </label>
      </div>
    </CardForm>
  );
}

export function RecordRequestsCard({ dataVersion, onChanged, now = () => new Date() }: RecordRequestsCardProps) {
  const api = useApi();
  const { list, error, changed, run } = useCardList(api.listRecordRequests, dataVersion, onChanged);
  // A status change keeps the focus on its request, whose buttons change.
  const form = useAddForm(changed);

  const clock = now();
  const today = todayLocalDate(clock);
  const setStatus = (r: RecordRequest, status: string) => {
    form.focus.focus(`request-${r.id}`);
    void run(api.setRecordRequestStatus(r.id, status, status === "received" || status === "partial" ? today : null));
  };
  const waiting = list.filter((r) => r.status === "waiting").length;

  return (
    <div ref={form.focus.root}>
      <AddCardHeading title="Records you requested" form={form} />
      {error && <ErrorBox className="my-2 text-sm">{error}</ErrorBox>}
      {form.adding && <AddRequestForm today={today} onSaved={form.saved} onCancel={form.close} />}
      {list.length === 0 && !form.adding && (
        <CardEmpty>
          A C-file or records request can take months. Log what you asked for so you always know what is outstanding and what it was called. The Get your records card lists the official places to ask.
        </CardEmpty>
      )}
      {list.length > 0 && (
        <ScrollCueBox label="Records requests" className="max-h-[400px]" cue={(n) => (n > 0 ? hiddenBelow(n, "request", "requests") : null)}>
          <ul className="divide-y divide-[var(--lk-border)]">
            {list.map((r) => (
              <li key={r.id} className="py-2" tabIndex={-1} data-focus-key={`request-${r.id}`} aria-label={r.what}>
                <div className="flex items-start justify-between gap-2">
                  <p className="min-w-0 text-sm font-medium break-words">{r.what}</p>
                  <span className={`shrink-0 text-xs ${r.status === "waiting" ? "font-semibold" : "text-[var(--lk-muted)]"}`}>{requestStanding(r, clock)}</span>
                </div>
                <p className="text-xs text-[var(--lk-muted)]">
                  {r.source} · sent {formatLocalDate(r.requestedOn)}
                  {r.reference ? ` · ref ${r.reference}` : ""}
                  {r.receivedOn ? ` · back ${formatLocalDate(r.receivedOn)}` : ""}
                </p>
                <div className="mt-1 flex flex-wrap gap-1" role="group" aria-label={`Actions for ${r.what}`}>
                  {r.status === "waiting" ? (
                    <>
                      <SmallButton onClick={() => setStatus(r, "received")}>Mark received</SmallButton>
                      <SmallButton onClick={() => setStatus(r, "partial")}>Partly received</SmallButton>
                      <SmallButton onClick={() => setStatus(r, "denied")}>Denied</SmallButton>
                    </>
                  ) : (
                    <SmallButton onClick={() => setStatus(r, "waiting")}>Still waiting</SmallButton>
                  )}
                  <SmallButton onClick={() => void run(api.deleteRecordRequest(r.id)).then(form.toAdd)}>Remove</SmallButton>
                </div>
              </li>
            ))}
          </ul>
        </ScrollCueBox>
      )}
      <CardFooter>
        {waiting > 0 ? `${waiting} still outstanding. ` : ""}
        Larkspindle only counts the days since you sent each request. It never contacts anyone or predicts when something will arrive.
      </CardFooter>
    </div>
  );
}

export const RECORD_SOURCES: { title: string; blurb: string; url: string }[] = [
  { title: "DD-214 and personnel file", blurb: "milConnect, the DoD site for your own service records.", url: MILCONNECT_URL },
  { title: "Older service records", blurb: "National Archives requests for records from earlier eras.", url: ARCHIVES_SERVICE_RECORDS_URL },
  { title: "VA medical records", blurb: "Blue Button download of your VA health records.", url: VA_MEDICAL_RECORDS_URL },
  { title: "VA benefit letters", blurb: "Download award and benefit summary letters.", url: VA_LETTERS_URL },
  { title: "Claim status and decision letters", blurb: "VA.gov's claim status tool, with your decision letters.", url: VA_CLAIM_STATUS_URL },
];

export function GetRecordsCard() {
  const api = useApi();
  return (
    <div>
      <CardHeading title="Get your records" />
      <p className="mb-2 text-sm">The government already holds most of what a claims file is built from. Pull your copies from the official sources, then import them here.</p>
      <ul className="flex flex-col gap-1.5">
        {RECORD_SOURCES.map((s) => (
          <li key={s.title}>
            <button
              type="button"
              title={s.url}
              onClick={() => openLink(api, s.url)}
              className="w-full rounded-lg border border-[var(--lk-border)] px-3 py-2 text-left hover:bg-[var(--lk-quiet-bg)]"
            >
              <span className="flex items-center justify-between gap-2 text-sm font-medium">
                {s.title}
                <span className="shrink-0 text-xs text-[var(--lk-accent)]">
                  Open <span aria-hidden="true">↗</span>
                </span>
              </span>
              <span className="block text-xs text-[var(--lk-muted)]">{s.blurb}</span>
            </button>
          </li>
        ))}
      </ul>
      <CardFooter>All official government sites. Copies of your own records are always free; no one should ever charge you for them.</CardFooter>
    </div>
  );
}
