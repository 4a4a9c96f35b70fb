// Appointments: upcoming and past (as the native side splits them), the form,
// the calendar file of one appointment and the preparation packet PDF. Shown
// inside the main window's side panel.
import { useCallback, useEffect, useState } from "react";
import { normalizeCommandError, type Appointment, type Condition } from "../bridge";
import { Button } from "../components/Button";
import { PanelError } from "../components/ErrorBox";
import { Notice } from "../components/Notice";
import { ConfirmDialog } from "../components/Modal";
import { formatLocalDateTime } from "../lib/dates";
import { TIMERS } from "../lib/storage";
import { useAlive } from "../lib/useAlive";
import { useListPanel } from "../lib/useListPanel";
import { AppointmentPacketPrintView, byEntryDateThenCreated, usePrintJob } from "../print";
import { useApi } from "../shell/ApiContext";
import { AppointmentForm } from "./AppointmentForm";
import { safeFileName } from "./appointments";
import { displayPath } from "../lib/paths";

export interface AppointmentsPanelProps {
  /** Called after every successful load. */
  onDataChanged: () => void;
  /** Open straight on the new-appointment form. */
  startWithNew?: boolean;
}

const NOTICE_MS = TIMERS.notice.appointments;

export function AppointmentsPanel({ onDataChanged, startWithNew = false }: AppointmentsPanelProps) {
  const api = useApi();
  const alive = useAlive();
  const printer = usePrintJob();
  const [upcoming, setUpcoming] = useState<Appointment[]>([]);
  const [past, setPast] = useState<Appointment[]>([]);
  const [conditions, setConditions] = useState<Condition[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [packetBusy, setPacketBusy] = useState(false);

  const read = useCallback(() => Promise.all([api.listAppointments(true, null), api.listAppointments(false, null), api.listConditions()]), [api]);
  // An edit is opened for the notes after the appointment, or not.
  const panel = useListPanel<Appointment, [Appointment[], Appointment[], Condition[]], boolean>({
    read,
    show: ([u, p, c]) => {
      setUpcoming(u);
      setPast(p);
      setConditions(c);
    },
    onDataChanged,
    remove: (a) => api.deleteAppointment(a.id),
    focusName: "appointment",
    startWithNew,
  });
  const { view, focus, error, setError } = panel;

  useEffect(() => {
    if (notice === null) return;
    const t = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);

  const conditionName = (id: number | null) => (id === null ? null : (conditions.find((c) => c.id === id)?.name ?? null));

  const exportIcs = async (a: Appointment) => {
    try {
      const path = await api.desktop.saveDialog({ title: "Export appointment (.ics)", defaultPath: `${safeFileName(a.title)}.ics`, filters: [{ name: "Calendar", extensions: ["ics"] }] });
      if (!path || !alive.current) return;
      await api.exportAppointmentIcs(a.id, path);
      if (alive.current) setNotice(`Saved ${displayPath(path)}`);
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    }
  };

  const prepPacket = async (a: Appointment) => {
    setPacketBusy(true);
    try {
      const entries = a.relatedConditionId === null ? [] : [...(await api.listSymptomEntries({ relatedConditionId: a.relatedConditionId }))].sort(byEntryDateThenCreated);
      if (!alive.current) return;
      const path = await api.desktop.saveDialog({ title: "Save appointment packet PDF", defaultPath: `Appointment packet - ${safeFileName(a.title)}.pdf`, filters: [{ name: "PDF", extensions: ["pdf"] }] });
      if (!path || !alive.current) return;
      const failure = await printer.print(
        <AppointmentPacketPrintView appointment={a} conditionName={conditionName(a.relatedConditionId)} entries={entries} generatedAt={new Date()} />,
        path,
      );
      if (!alive.current) return;
      if (failure) setError(failure);
      else setNotice(`Saved ${displayPath(path)}`);
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    } finally {
      if (alive.current) {
        setPacketBusy(false);
        // The button was disabled while the packet was made, which drops focus.
        focus.focus(`packet-${a.id}`);
      }
    }
  };

  if (view.kind !== "list") {
    return (
      <AppointmentForm
        appointment={view.kind === "edit" ? view.item : null}
        focusAfterNotes={view.kind === "edit" && view.extra}
        conditions={conditions}
        onSaved={panel.saved}
        onCancel={panel.cancelled}
      />
    );
  }

  const card = (a: Appointment, isUpcoming: boolean) => (
    <AppointmentCard
      key={a.id}
      appointment={a}
      upcoming={isUpcoming}
      conditionName={conditionName(a.relatedConditionId)}
      packetBusy={packetBusy || printer.busy}
      onEdit={(focusAfterNotes) => panel.edit(a, focusAfterNotes)}
      onExportIcs={() => void exportIcs(a)}
      onPacket={() => void prepPacket(a)}
      onDelete={() => panel.askDelete(a)}
    />
  );

  return (
    <div className="flex flex-col gap-4" ref={focus.root}>
      <div>
        <Button variant="primary" data-focus-key="new-appointment" onClick={panel.openNew}>
          New appointment
        </Button>
      </div>
      <PanelError message={error} />
      {notice && (
        <Notice>{notice}</Notice>
      )}
      <section aria-labelledby="appointments-upcoming">
        <h3 id="appointments-upcoming" className="mb-2 text-base font-semibold">{`Upcoming (${upcoming.length})`}</h3>
        {upcoming.length === 0 ? <p className="text-sm text-[var(--lk-muted)]">No upcoming appointments.</p> : <ul className="flex flex-col gap-3">{upcoming.map((a) => card(a, true))}</ul>}
      </section>
      <section aria-labelledby="appointments-past">
        <h3 id="appointments-past" className="mb-2 text-base font-semibold">{`Past (${past.length})`}</h3>
        {past.length === 0 ? <p className="text-sm text-[var(--lk-muted)]">No past appointments yet.</p> : <ul className="flex flex-col gap-3">{past.map((a) => card(a, false))}</ul>}
      </section>
      {panel.pendingDelete && (
        <ConfirmDialog
          title="Delete this appointment?"
          message={`“${panel.pendingDelete.title}” will be permanently removed.`}
          onConfirm={() => void panel.confirmDelete()}
          onCancel={panel.cancelDelete}
        />
      )}
      {printer.portal}
    </div>
  );
}

interface AppointmentCardProps {
  appointment: Appointment;
  upcoming: boolean;
  conditionName: string | null;
  packetBusy: boolean;
  onEdit: (focusAfterNotes: boolean) => void;
  onExportIcs: () => void;
  onPacket: () => void;
  onDelete: () => void;
}

function AppointmentCard({ appointment: a, upcoming, conditionName, packetBusy, onEdit, onExportIcs, onPacket, onDelete }: AppointmentCardProps) {
  const where = [a.location, conditionName ? `re: ${conditionName}` : null].filter(Boolean).join(" · ");
  const small = "!px-2 !py-1 text-xs";
  return (
    <li className="rounded-xl border border-[var(--lk-border)] p-3" aria-label={a.title} tabIndex={-1} data-focus-key={`appointment-${a.id}`}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-semibold">{a.title}</span>
        {a.apptType && <span className="rounded-full bg-[var(--lk-quiet-bg)] px-2 py-0.5 text-xs">{a.apptType}</span>}
      </div>
      <p className="text-sm">{formatLocalDateTime(a.scheduledAt)}</p>
      {where && <p className="text-sm text-[var(--lk-muted)]">{where}</p>}
      {a.notesBefore && (
        <p className="mt-1 whitespace-pre-wrap text-sm">
          <span className="font-semibold">Bring/mention: </span>
          {a.notesBefore}
        </p>
      )}
      {a.notesAfter && (
        <p className="mt-1 whitespace-pre-wrap text-sm">
          <span className="font-semibold">What happened: </span>
          {a.notesAfter}
        </p>
      )}
      {!upcoming && !a.notesAfter && (
        <Button variant="link" className="mt-1 text-left text-sm" onClick={() => onEdit(true)}>
          ＋ This appointment has passed. Add notes on what happened
        </Button>
      )}
      <div className="mt-2 flex flex-wrap gap-1">
        <Button className={small} onClick={() => onEdit(false)} aria-label={`Edit ${a.title}`} data-focus-key={`edit-${a.id}`}>
          Edit
        </Button>
        <Button className={small} onClick={onExportIcs} aria-label={`Export .ics of ${a.title}`}>
          Export .ics
        </Button>
        {upcoming && (
          <Button className={small} disabled={packetBusy} title="Print a packet with this appointment's details and the linked condition's journal entries" onClick={onPacket} aria-label={`Prep PDF for ${a.title}`} data-focus-key={`packet-${a.id}`}>
            Prep PDF
          </Button>
        )}
        <Button className={small} onClick={onDelete} aria-label={`Delete ${a.title}`}>
          Delete
        </Button>
      </div>
    </li>
  );
}
