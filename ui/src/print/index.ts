// Print views and their PDF export: everything a screen needs to save a
// document as a PDF.
//
//   const printer = usePrintJob();
//   …
//   const path = await api.desktop.saveDialog({ title: "Save journal PDF", defaultPath: "Symptom Journal.pdf",
//                                                filters: [{ name: "PDF", extensions: ["pdf"] }] });
//   if (path) {
//     const error = await printer.print(<JournalPrintView entries={entries} cover={cover} />, path);
//     setNotice(error ?? `Saved PDF to ${path}`);
//   }
//   …
//   return <>{…the screen…}{printer.portal}</>;
//
// Each view takes the records as the native side answered them plus a
// `generatedAt` time, computes no figure of its own (the combined rating and the
// monthly amounts come from their commands), and lays itself out for paper with
// print.css. `PrintPortal` is the component underneath `usePrintJob`, for a
// screen that prefers to hold the pending export in its own state.
export { PrintPortal, usePrintJob, MISSING_PRINT_AREA, PRINT_DELAY_MS, type PrintJob, type PrintPortalProps } from "./PrintPortal";
export { printViewToPdf, PRINT_ROOT_ID } from "./printToPdf";
export { JournalPrintView, journalRange, type JournalCover } from "./JournalPrintView";
export { AppointmentPacketPrintView, type AppointmentPacketProps } from "./AppointmentPacketPrintView";
export { SymptomSummaryPrintView, type SymptomGroup } from "./SymptomSummaryPrintView";
export { BenefitsSummaryPrintView, type BenefitsSummaryProps } from "./BenefitsSummaryPrintView";
export { ClaimFileSummaryPrintView, type ClaimFileSummaryProps } from "./ClaimFileSummaryPrintView";
export { FamilySheetPrintView, type FamilySheetProps } from "./FamilySheetPrintView";
export { byEntryDateThenCreated } from "./order";
