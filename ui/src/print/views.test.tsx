// @vitest-environment jsdom
// The texts each print view puts on paper, for the cases that change them.
import { cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { Appointment, Condition, Document, MonthlyPay, SymptomEntry } from "../bridge";
import { formatLocalDate, formatLocalDateTime } from "../lib/dates";
import { documentRecord } from "../testSupport";
import { AppointmentPacketPrintView } from "./AppointmentPacketPrintView";
import { BenefitsSummaryPrintView } from "./BenefitsSummaryPrintView";
import { ClaimFileSummaryPrintView } from "./ClaimFileSummaryPrintView";
import { FamilySheetPrintView } from "./FamilySheetPrintView";
import { JournalPrintView } from "./JournalPrintView";
import { SymptomSummaryPrintView } from "./SymptomSummaryPrintView";

afterEach(cleanup);

const AT = new Date(2025, 5, 14, 15, 30);
const generated = formatLocalDateTime(AT.toISOString());
const printedOn = formatLocalDate("2025-06-14");

function entry(id: number, over: Partial<SymptomEntry> = {}): SymptomEntry {
  return {
    id,
    entryDate: "2025-03-01",
    createdAt: "2025-03-01T14:00:00Z",
    editedAt: null,
    condition: null,
    relatedConditionId: null,
    severity: null,
    description: `Entry ${id}`,
    impact: null,
    durationHours: null,
    ...over,
  };
}

function condition(id: number, name: string, over: Partial<Condition> = {}): Condition {
  return { id, name, isServiceConnected: false, vaRating: null, bilateralLimb: null, ...over };
}

const doc = (id: number, title: string, over: Partial<Document> = {}) => documentRecord(id, title, { fileBlobPath: "blobs/a.trb", ...over });

const appt: Appointment = {
  id: 1,
  title: "C&P Exam - knee",
  apptType: "C&P Exam",
  location: "VA clinic",
  scheduledAt: "2025-07-01T13:00:00.000Z",
  notesBefore: "Bring the knee brace",
  notesAfter: null,
  relatedConditionId: 3,
};

/** The printed text with each block on its own line and runs of blanks collapsed. */
function text(ui: ReactElement): string {
  const { container } = render(ui);
  container.querySelectorAll("p, li, h1, h2, h3, dt, dd, td, th, footer, span.jd-figure-caption, span.jd-tag").forEach((el) => el.append("\n"));
  return (container.textContent ?? "").replace(/[ \t]+/g, " ");
}

describe("JournalPrintView", () => {
  const entries = [
    entry(1, { condition: "Knee pain", severity: 7, durationHours: 2.5, impact: "Left work early", description: "Sharp pain\nafter stairs" }),
    entry(2, { entryDate: "2025-03-04", editedAt: "2025-03-05T09:00:00Z" }),
  ];

  it.each([
    ["a name and both bounds", { name: "Jane Doe", from: "2025-03-01", to: "2025-03-31" }, [`Claimant\nJane Doe`, `Date range\n${formatLocalDate("2025-03-01")} – ${formatLocalDate("2025-03-31")}`, `Symptom Journal · Jane Doe · Generated ${printedOn}`]],
    ["a start only", { name: "", from: "2025-03-01", to: "" }, [`Date range\n${formatLocalDate("2025-03-01")} – Present`, `Symptom Journal · Generated ${printedOn}`]],
    ["an end only", { name: "", from: "", to: "2025-03-31" }, [`Beginning – ${formatLocalDate("2025-03-31")}`]],
    ["no bounds", { name: "", from: "", to: "" }, ["Date range\nAll entries"]],
  ])("cover with %s", (_, cover, expected) => {
    const t = text(<JournalPrintView entries={entries} cover={{ ...cover, conditionName: null, generatedAt: AT }} />);
    for (const line of expected) expect(t).toContain(line);
    expect(t.includes("Claimant")).toBe(cover.name !== "");
    expect(t).toContain("Condition\nAll conditions");
    expect(t).toContain("Total entries\n2");
    expect(t).toContain(`Generated\n${generated}`);
    expect(t).toContain("This document is a contemporaneous personal record of symptoms");
  });

  it("numbers the entries with their condition, severity, duration, impact and times", () => {
    const t = text(<JournalPrintView entries={entries} cover={{ name: "", from: "", to: "", conditionName: "Knee pain", generatedAt: AT }} />);
    expect(t).toContain("Condition\nKnee pain");
    expect(t).toContain(`1. ${formatLocalDate("2025-03-01")} Knee pain · Severity 7/10 · 2.5 hr`);
    expect(t).toContain("Sharp pain\nafter stairs");
    expect(t).toContain("Impact: Left work early");
    expect(t).toContain(`2. ${formatLocalDate("2025-03-04")} No condition specified\n`);
    // Only the edited entry names its edit.
    expect(t).toContain(`Recorded ${formatLocalDateTime("2025-03-01T14:00:00Z")}\n`);
    expect(t).toContain(`Recorded ${formatLocalDateTime("2025-03-01T14:00:00Z")} · last edited ${formatLocalDateTime("2025-03-05T09:00:00Z")}`);
    expect(t.match(/last edited/g)).toHaveLength(1);
  });
});

describe("AppointmentPacketPrintView", () => {
  it("with a condition: every detail, the notes and the journal section", () => {
    const t = text(
      <AppointmentPacketPrintView appointment={appt} conditionName="Knee strain" entries={[entry(1, { severity: 6, durationHours: 3 }), entry(2)]} generatedAt={AT} />,
    );
    for (const line of [
      "Appointment\nC&P Exam - knee",
      `When\n${formatLocalDateTime(appt.scheduledAt)}`,
      "Where\nVA clinic",
      "Type\nC&P Exam",
      "Condition\nKnee strain",
      "Journal entries included\n2",
      "To bring or mention (my own notes): Bring the knee brace",
      "Larkspindle records these entries; it does not rate, diagnose, or interpret them.",
      "Symptom journal: Knee strain",
      `1. ${formatLocalDate("2025-03-01")} Severity 6/10 · 3 hr`,
      `2. ${formatLocalDate("2025-03-01")}\n`,
      `Appointment Packet · C&P Exam - knee · Generated ${printedOn}`,
    ])
      expect(t).toContain(line);
    expect(t).not.toContain("last edited");
  });

  it("without a condition: no condition row and no journal section", () => {
    const bare = { ...appt, location: null, apptType: null, notesBefore: null, relatedConditionId: null };
    const t = text(<AppointmentPacketPrintView appointment={bare} conditionName={null} entries={[]} generatedAt={AT} />);
    expect(t).toContain("Journal entries included\n0");
    for (const absent of ["Where", "Type\n", "Condition", "To bring or mention", "Symptom journal"]) expect(t).not.toContain(absent);
  });

  it.each([
    ["a condition", "Knee strain", "No symptom journal entries are recorded for Knee strain, so this packet includes none."],
    ["no condition", null, "No condition is linked to this appointment, so this packet includes no symptom journal entries."],
  ])("without entries, with %s: says so instead of pointing to entries below, and the cover ends the document", (_, conditionName, note) => {
    const { container } = render(<AppointmentPacketPrintView appointment={appt} conditionName={conditionName} entries={[]} generatedAt={AT} />);
    const t = container.textContent ?? "";
    expect(t).toContain(note);
    expect(t).not.toContain("The entries below");
    expect(container.querySelector(".jd-cover")?.classList.contains("jd-cover-last")).toBe(true);
  });
});

describe("SymptomSummaryPrintView", () => {
  it("one section per symptom, an empty one says so", () => {
    const t = text(
      <SymptomSummaryPrintView groups={[{ name: "Back pain", entries: [entry(1, { severity: 4 }), entry(2)] }, { name: "Tinnitus", entries: [] }]} generatedAt={AT} />,
    );
    expect(t).toContain("Symptoms tracked\n2");
    expect(t).toContain("Journal entries\n2");
    expect(t).toMatch(/Back pain\n1\. .*Severity 4\/10/);
    expect(t).toContain("Tinnitus\nNo journal entries yet.");
    expect(t).toContain(`Symptom Summary · Generated ${printedOn}`);
  });
});

describe("BenefitsSummaryPrintView", () => {
  const conditions = [condition(1, "Tinnitus", { vaRating: 10, isServiceConnected: true }), condition(2, "Knee", { vaRating: 30 }), condition(3, "Back")];
  const pay: MonthlyPay = { monthlyCents: 73_300, baseCents: 67_300, baseLabel: "40%, veteran alone", dependentsCents: 6_000, smcKCents: 0, smcKExcluded: false, effective: "Dec 1, 2025" };

  it("without a breakdown: two figures and no compensation section", () => {
    const t = text(<BenefitsSummaryPrintView conditions={conditions} combined={40} breakdown={null} generatedAt={AT} />);
    expect(t).toContain(`Generated ${generated}\n`);
    expect(t).toContain("40%Combined rating");
    expect(t).toContain("2Rated conditions");
    expect(t).toContain("2 of 3 with a rating recorded");
    expect(t).toContain("Tinnitus\nService-connected\n10%");
    expect(t).toContain("Knee\nNot recorded\n30%");
    expect(t).not.toContain("Back");
    for (const absent of ["Est. monthly compensation", "Monthly compensation", "VA rates effective"]) expect(t).not.toContain(absent);
    expect(t).toContain(`Benefits Summary · Generated ${printedOn}`);
  });

  it("with a breakdown: the amount, its parts above zero and the tables' date", () => {
    const t = text(<BenefitsSummaryPrintView conditions={conditions} combined={40} breakdown={pay} generatedAt={AT} />);
    expect(t).toContain(`Generated ${generated} · VA rates effective Dec 1, 2025`);
    expect(t).toContain("$733.00Est. monthly compensation");
    expect(t).toContain("Base (40%, veteran alone)\n$673.00");
    expect(t).toContain("Dependent additions\n$60.00");
    expect(t).not.toContain("SMC-K");
    expect(t).toContain("Total per month\n$733.00");
    expect(t).toContain("VA rate tables effective Dec 1, 2025, applied to the combined rating");
  });

  it("no ratings at all", () => {
    const t = text(<BenefitsSummaryPrintView conditions={[condition(3, "Back")]} combined={0} breakdown={null} generatedAt={AT} />);
    expect(t).toContain("0 of 1 with a rating recorded");
    expect(t).toContain("No ratings recorded yet.");
  });
});

describe("ClaimFileSummaryPrintView", () => {
  const conditions = [condition(3, "Knee strain", { vaRating: 20, isServiceConnected: true }), condition(4, "Tinnitus")];
  const documents = [
    doc(1, "Knee MRI", { category: "VA Medical Records", categories: ["VA Medical Records", "Other"], docDate: "2024-02-03", relatedConditionId: 3, tags: ["mri", "knee"] }),
    doc(2, "Buddy letter", { category: "Buddy/Lay Statements", categories: ["Buddy/Lay Statements"], fileBlobPath: "", relatedConditionId: 3 }),
    doc(3, "DD-214", { category: "DD-214 / Separation Docs", categories: ["DD-214 / Separation Docs"] }),
  ];
  const entries = [entry(1, { relatedConditionId: 3, severity: 6 }), entry(2, { relatedConditionId: 3, severity: 7 }), entry(3, { relatedConditionId: 3 })];

  it("per condition: evidence columns, documents, journal facts on one date, appointments", () => {
    const t = text(<ClaimFileSummaryPrintView veteranName="Jane Doe" generatedAt={AT} conditions={conditions} documents={documents} entries={entries} appointments={[appt]} />);
    expect(t).toContain(`Prepared by Jane Doe · Generated ${generated}`);
    expect(t).toContain("2Claimed conditions");
    expect(t).toContain("3Documents");
    expect(t).toContain("3 · 2 ratedJournal entries");
    expect(t).toContain("1Appointments");
    expect(t).toContain("Knee strain\nRated 20% · service-connected");
    expect(t).toContain("In this file (3)\nCurrent diagnosis (medical records)\nBuddy / lay statement\nC&P exam");
    expect(t).toContain("Not in this file (4)\nDD-214 / separation docs\nService treatment records\nNexus letter / DBQ\nPersonal statement");
    expect(t).toContain(`Knee MRI\nVA Medical Records, Other\n${formatLocalDate("2024-02-03")}`);
    expect(t).toContain("Buddy letter\nBuddy/Lay Statements\nnot dated");
    expect(t).toContain(`Date range\n${formatLocalDate("2025-03-01")}\n`);
    expect(t).toContain("Severity (recorded on 2)\naverage 6.5/10, highest 7/10");
    expect(t).toContain("can be generated separately from the Symptom Journal.");
    expect(t).toContain(`C&P Exam - knee (C&P Exam)\nVA clinic\n${formatLocalDateTime(appt.scheduledAt)}`);
    expect(t).toContain("Tinnitus\nNo rating recorded\n");
    expect(t).toContain("In this file (0)\nNothing yet.");
    expect(t).toContain("Documents (0)\nNone linked to this condition.");
    expect(t).toContain("No entries for this condition.");
    expect(t).toContain("Appointments (0)\nNone linked to this condition.");
    expect(t).toContain("Claim File Summary · Jane Doe · Generated");
  });

  it("the inventory: categories in text order, entries without a file, tags", () => {
    const t = text(<ClaimFileSummaryPrintView veteranName="" generatedAt={AT} conditions={[]} documents={documents} entries={[entry(1, { entryDate: "2025-01-02" })]} appointments={[]} />);
    expect(t).toContain(`Generated ${generated}\n`);
    expect(t).not.toContain("Prepared by");
    expect(t).toContain("Complete document inventory\n3 documents in 3 categories");
    const order = ["Buddy/Lay Statements", "DD-214 / Separation Docs", "VA Medical Records"].map((c) => t.indexOf(`${c} 1 document`));
    expect(order.every((i) => i > 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    expect(t).toContain("Buddy letter (entry only, no file attached)\n");
    expect(t).toContain("Knee MRI · tags: mri, knee\n");
    expect(t).toContain(`Claim File Summary · Generated ${printedOn}`);
  });

  it.each([
    [[], "No documents in the vault.", "0 documents in 0 categories"],
    [[doc(9, "One")], "One", "1 document in 1 category"],
  ])("inventory of %# documents", (docs, line, tag) => {
    const t = text(<ClaimFileSummaryPrintView veteranName="" generatedAt={AT} conditions={[]} documents={docs} entries={[]} appointments={[]} />);
    expect(t).toContain(`Complete document inventory\n${tag}`);
    expect(t).toContain(line);
  });

  it("a range over several days", () => {
    const t = text(
      <ClaimFileSummaryPrintView veteranName="" generatedAt={AT} conditions={[conditions[1]]} documents={[]} entries={[entry(1, { relatedConditionId: 4, entryDate: "2025-05-02" }), entry(2, { relatedConditionId: 4, entryDate: "2025-01-09" })]} appointments={[]} />,
    );
    expect(t).toContain(`Date range\n${formatLocalDate("2025-01-09")} to ${formatLocalDate("2025-05-02")}`);
    expect(t).not.toContain("Severity (");
  });
});

describe("FamilySheetPrintView", () => {
  it("with everything known", () => {
    const t = text(<FamilySheetPrintView vaultFolder="/home/jane/Vault" backupFolder="/media/usb/backups" documentCount={1} lastBackupAt="2025-06-01T12:00:00Z" appVersion="0.90.13" generatedAt={AT} />);
    expect(t).toContain("If something happens to me\nWhere my VA records are kept, and how to open them.");
    expect(t).toContain(`Larkspindle 0.90.13. Printed ${printedOn}`);
    expect(t).toContain("Where the records are\n1 document");
    expect(t).toContain("The vault on my computer\n/home/jane/Vault");
    expect(t).toContain(`Backup copies are kept\n/media/usb/backups (most recent ${formatLocalDate("2025-06-01")})`);
    expect(t).not.toContain("the folder or drive where you keep your backup files");
    expect(t).toContain("My master password is kept\n\nFill this in by hand. Write where the password is, not the password itself.");
    expect(t).toContain("How to open them\nOn any computer with Larkspindle");
    expect(t).toContain(".tamrick");
    expect(t).toContain("Who to talk to about the claim\nFree help");
    expect(t).toContain("help@larkspindle.app");
    expect(t).toContain(`If something happens to me · Larkspindle · printed ${printedOn}`);
  });

  it("with nothing known: blanks to fill in by hand", () => {
    const t = text(<FamilySheetPrintView vaultFolder={null} backupFolder={null} documentCount={null} lastBackupAt={null} appVersion="0.90.13" generatedAt={AT} />);
    expect(t).toContain("Where the records are\non this computer");
    expect(t).toContain("The vault on my computer\nNot recorded");
    expect(t).toContain("Backup copies are kept\n\nFill this in by hand: the folder or drive where you keep your backup files (they end in .larkspindle).");
    expect(t).not.toContain("most recent");
  });
});

describe("headings on paper", () => {
  /** Per section: the heading and the texts printed on its page with it ("jd-keep"). */
  function kept(ui: ReactElement): string[][] {
    const { container } = render(ui);
    return [...container.querySelectorAll(".jd-keep")].map((keep) => [...keep.querySelectorAll("h2, .jd-entry-head, h3, p")].map((e) => (e.textContent ?? "").replace(/\s+/g, " ").trim()));
  }
  const three = [entry(1), entry(2, { entryDate: "2025-03-04" }), entry(3, { entryDate: "2025-03-05" })];

  it("keep the first entry with the heading, and the numbers run on", () => {
    const { container } = render(<JournalPrintView entries={three} cover={{ name: "", from: "", to: "", conditionName: null, generatedAt: AT }} />);
    expect([...container.querySelectorAll(".jd-entry-head")].map((e) => e.textContent?.split(" ")[0])).toEqual(["1.", "2.", "3."]);
    cleanup();
    expect(kept(<JournalPrintView entries={three} cover={{ name: "", from: "", to: "", conditionName: null, generatedAt: AT }} />)[0].slice(0, 2)).toEqual(["Entries", `1. ${formatLocalDate("2025-03-01")} No condition specified`]);
    cleanup();
    const packet = kept(<AppointmentPacketPrintView appointment={appt} conditionName="Knee strain" entries={three} generatedAt={AT} />);
    expect(packet[0].slice(0, 2)).toEqual(["Symptom journal: Knee strain", `1. ${formatLocalDate("2025-03-01")}`]);
    cleanup();
    const summary = kept(<SymptomSummaryPrintView groups={[{ name: "Knee strain", entries: three }, { name: "Tinnitus", entries: [] }]} generatedAt={AT} />);
    expect(summary.map((k) => k.slice(0, 2))).toEqual([
      ["Knee strain", `1. ${formatLocalDate("2025-03-01")}`],
      ["Tinnitus", "No journal entries yet."],
    ]);
  });

  it("keep a condition's evidence lists and the inventory's first category with their headings", () => {
    const t = kept(
      <ClaimFileSummaryPrintView
        veteranName=""
        generatedAt={AT}
        conditions={[condition(3, "Knee strain")]}
        documents={[doc(1, "Knee MRI", { category: "VA Medical Records", relatedConditionId: 3 }), doc(2, "Buddy letter", { category: "Buddy/Lay Statements" })]}
        entries={[]}
        appointments={[]}
      />,
    );
    expect(t.map((k) => k.slice(0, 3))).toEqual([
      ["Knee strain", "In this file (1)", "Not in this file (6)"],
      ["Complete document inventory", "Buddy/Lay Statements 1 document"],
    ]);
  });
});
