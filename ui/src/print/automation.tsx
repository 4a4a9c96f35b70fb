// A test entry into the print path, present only while the page is driven by
// automation (navigator.webdriver: the window's --automation option, which only
// test builds have, or a test browser). It lets a window test save any print
// view with records of its own:
//
//   await window.__larkPrintView("journal", {entries, cover: {...}}, "/tmp/out.pdf")  // null or a message
//
// Times arrive as JSON text: `generatedAt` is turned back into a Date.
import type { ReactElement } from "react";
import { createRoot } from "react-dom/client";
import type { Bridge } from "../bridge";
import { ApiProvider } from "../shell/ApiContext";
import { AppointmentPacketPrintView } from "./AppointmentPacketPrintView";
import { BenefitsSummaryPrintView } from "./BenefitsSummaryPrintView";
import { ClaimFileSummaryPrintView } from "./ClaimFileSummaryPrintView";
import { FamilySheetPrintView } from "./FamilySheetPrintView";
import { JournalPrintView } from "./JournalPrintView";
import { PrintPortal } from "./PrintPortal";
import { SymptomSummaryPrintView } from "./SymptomSummaryPrintView";

type Props = Record<string, unknown> & { generatedAt?: string; cover?: Record<string, unknown> & { generatedAt?: string } };

const VIEWS: Record<string, (p: any) => ReactElement> = {
  journal: (p) => <JournalPrintView {...p} cover={{ ...p.cover, generatedAt: new Date(p.cover.generatedAt) }} />,
  appointmentPacket: (p) => <AppointmentPacketPrintView {...p} generatedAt={new Date(p.generatedAt)} />,
  symptomSummary: (p) => <SymptomSummaryPrintView {...p} generatedAt={new Date(p.generatedAt)} />,
  benefitsSummary: (p) => <BenefitsSummaryPrintView {...p} generatedAt={new Date(p.generatedAt)} />,
  claimFileSummary: (p) => <ClaimFileSummaryPrintView {...p} generatedAt={new Date(p.generatedAt)} />,
  familySheet: (p) => <FamilySheetPrintView {...p} generatedAt={new Date(p.generatedAt)} />,
};

declare global {
  interface Window {
    __larkPrintView?: (view: string, props: Props, destPath: string) => Promise<string | null>;
  }
}

export function installPrintAutomation(api: Bridge): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  window.__larkPrintView = (view, props, destPath) =>
    new Promise((resolve) => {
      const make = VIEWS[view];
      if (!make) return resolve(`No print view named ${view}.`);
      const host = document.createElement("div");
      const root = createRoot(host);
      root.render(
        <ApiProvider api={api}>
          <PrintPortal
            view={make(props)}
            destPath={destPath}
            onDone={(error) => {
              setTimeout(() => root.unmount(), 0);
              resolve(error);
            }}
          />
        </ApiProvider>,
      );
    });
}
