// One page for the family: where the records are, how to open them, and who
// helps with a claim for free. Blanks are left to be filled in by hand.
import type { ReactNode } from "react";
import { formatLocalDate, todayLocalDate } from "../lib/dates";
import { SUPPORT_EMAIL } from "../lib/links";
import { Footer, Footnote, generatedDate, Letterhead, Note, plural, PrintDocument, Section } from "./parts";

export interface FamilySheetProps {
  vaultFolder: string | null;
  backupFolder: string | null;
  documentCount: number | null;
  /** The last backup's time (UTC ISO), or null. */
  lastBackupAt: string | null;
  appVersion: string;
  generatedAt: Date;
}

export const FAMILY_NOTE =
  "My VA records are kept encrypted in the Larkspindle application on this computer. There is no company account and no online copy, and nobody can recover the files without the master password.";

export const BACKUP_BLANK_NOTE = "Fill this in by hand: the folder or drive where you keep your backup files (they end in .larkspindle).";
export const PASSWORD_BLANK_NOTE = "Fill this in by hand. Write where the password is, not the password itself.";

function localDateOf(time: string): string {
  const t = Date.parse(time);
  return Number.isNaN(t) ? formatLocalDate(time) : formatLocalDate(todayLocalDate(new Date(t)));
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="jd-family-row">
      <h3>{label}</h3>
      {children}
    </div>
  );
}

const Blank = () => <span className="jd-blank" aria-label="blank line to fill in" />;

export function FamilySheetPrintView({ vaultFolder, backupFolder, documentCount, lastBackupAt, appVersion, generatedAt }: FamilySheetProps) {
  const printed = generatedDate(generatedAt);
  return (
    <PrintDocument label="If something happens to me" compact>
      <Letterhead
        title="If something happens to me"
        subline={
          <>
            Where my VA records are kept, and how to open them.
            <br />
            {`Larkspindle ${appVersion}. Printed ${printed}`}
          </>
        }
      />
      <Note>{FAMILY_NOTE}</Note>
      <Section title="Where the records are" tag={documentCount !== null ? plural(documentCount, "document", "documents") : "on this computer"}>
        <Row label="The vault on my computer">
          <p>{vaultFolder || "Not recorded"}</p>
        </Row>
        <Row label="Backup copies are kept">
          {backupFolder ? (
            <p>{backupFolder + (lastBackupAt ? ` (most recent ${localDateOf(lastBackupAt)})` : "")}</p>
          ) : (
            <>
              <p>
                <Blank />
              </p>
              <Footnote>{BACKUP_BLANK_NOTE}</Footnote>
            </>
          )}
        </Row>
        <Row label="My master password is kept">
          <p>
            <Blank />
          </p>
          <Footnote>{PASSWORD_BLANK_NOTE}</Footnote>
        </Row>
      </Section>
      <Section title="How to open them" tag="On any computer with Larkspindle">
        <ol className="jd-steps">
          <li>Install Larkspindle on the computer. It is free, from the maker's site, larkspindle.app.</li>
          <li>
            On the lock screen choose Restore from a backup file and pick the newest backup (files ending in .larkspindle or, for older ones, .tamrick). If this computer still works,
            the vault folder above can be opened in place instead.
          </li>
          <li>Enter the master password when asked.</li>
          <li>Use Export to build one folder of plain copies for someone helping with a claim.</li>
        </ol>
        <Footnote>A backup file alone is enough to open the records on another computer.</Footnote>
      </Section>
      <Section title="Who to talk to about the claim" tag="Free help">
        <p>
          Accredited Veterans Service Officers help with VA claims at no cost. Find one through the VA's find-a-representative page, or ask the county veterans service office.
        </p>
      </Section>
      <Footnote>
        {`Larkspindle organizes records and gives no advice. It is not connected to the Department of Veterans Affairs. Problems with the application: ${SUPPORT_EMAIL}.`}
      </Footnote>
      <Footer>{`If something happens to me · Larkspindle · printed ${printed}`}</Footer>
    </PrintDocument>
  );
}
