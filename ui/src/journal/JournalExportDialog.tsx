// Choosing what goes into the journal PDF: the name for the cover, the range
// and the condition. The panel does the export with what is confirmed.
import { useId, useState } from "react";
import type { Condition } from "../bridge";
import { Button } from "../components/Button";
import { ConditionSelect } from "../components/ConditionSelect";
import { ErrorBox } from "../components/ErrorBox";
import { DateField } from "../components/DateField";
import { Field, TextInput } from "../components/Field";
import { Modal } from "../components/Modal";
import { readClaimantName } from "../lib/claimantName";
import { TEXTAREA } from "./JournalEntryForm";

export interface JournalExportChoice {
  name: string;
  from: string;
  to: string;
  conditionId: number | null;
}

export interface JournalExportDialogProps {
  conditions: Condition[];
  initialConditionId: number | null;
  busy: boolean;
  error: string | null;
  onConfirm: (choice: JournalExportChoice) => void;
  onCancel: () => void;
}

export function JournalExportDialog({ conditions, initialConditionId, busy, error, onConfirm, onCancel }: JournalExportDialogProps) {
  const [name, setName] = useState(readClaimantName);
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [conditionId, setConditionId] = useState<number | null>(initialConditionId);
  const formId = useId();
  return (
    <Modal
      title="Export journal to PDF"
      onClose={onCancel}
      footer={
        <>
          <Button onClick={onCancel}>Cancel</Button>
          <Button variant="primary" type="submit" form={formId} disabled={busy}>
            Choose location &amp; save
          </Button>
        </>
      }
    >
      {/* A form, so that Enter in a field confirms as the button does. */}
      <form
        id={formId}
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) onConfirm({ name, from, to, conditionId });
        }}
      >
        <p className="text-sm text-[var(--lk-muted)]">Produces a formal PDF document. You'll choose where to save it.</p>
        {error && <ErrorBox>{error}</ErrorBox>}
        <Field label="Name on cover page" hint="Optional. Appears as the claimant.">
          {(ids) => <TextInput {...ids} value={name} onChange={(e) => setName(e.target.value)} autoComplete="name" data-autofocus />}
        </Field>
        <div className="grid grid-cols-2 gap-3">
          <Field label="From" hint="Blank = earliest">
            {(ids) => <DateField {...ids} value={from} onChange={setFrom} />}
          </Field>
          <Field label="To" hint="Blank = latest">
            {(ids) => <DateField {...ids} value={to} onChange={setTo} />}
          </Field>
        </div>
        <Field label="Condition">
          {(ids) => <ConditionSelect {...ids} className={TEXTAREA} conditions={conditions} value={conditionId} onChange={setConditionId} noneLabel="All conditions" />}
        </Field>
      </form>
    </Modal>
  );
}
