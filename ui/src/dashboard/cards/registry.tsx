// The content of every dashboard card, by registry identifier, from what the
// main window hands down. "documents" (the documents table) is supplied by the
// main window itself.
import type { ReactNode } from "react";
import type { Document } from "../../bridge";
import { AppointmentsCard } from "./AppointmentsCard";
import { BenefitsSummaryCard } from "./BenefitsSummaryCard";
import { ClaimsDatesCard } from "./ClaimsDatesCard";
import { ClaimTrackerCard } from "./ClaimTrackerCard";
import { ConditionsOverviewCard } from "./ConditionsOverviewCard";
import { FeaturedDocumentsCard } from "./FeaturedDocumentsCard";
import { GetRecordsCard, RecordRequestsCard } from "./RecordsCards";
import { SymptomTrackerCard } from "./SymptomTrackerCard";
import { TimelineCard } from "./TimelineCard";

export interface DashboardCardInputs {
  dataVersion: number;
  featured: Document[];
  openDocument: (doc: Document) => void;
  toggleFeatured: (id: number) => void;
  /** Raises the main window's data version after a change. */
  dataChanged: () => void;
  openPanel: (panel: "conditions" | "journal" | "appointments") => void;
  /** Opens the appointments panel with a new appointment form. */
  addAppointment: () => void;
  pdfPreview?: (doc: Document) => ReactNode;
}

export function dashboardCards(p: DashboardCardInputs): Record<string, ReactNode> {
  return {
    featured: <FeaturedDocumentsCard docs={p.featured} onOpen={p.openDocument} onUnpin={p.toggleFeatured} pdfPreview={p.pdfPreview} />,
    deadlines: <ClaimsDatesCard dataVersion={p.dataVersion} onChanged={p.dataChanged} />,
    appointments: <AppointmentsCard dataVersion={p.dataVersion} onOpenPanel={() => p.openPanel("appointments")} onAddAppointment={p.addAppointment} />,
    claimTracker: <ClaimTrackerCard />,
    benefits: <BenefitsSummaryCard dataVersion={p.dataVersion} onOpenConditions={() => p.openPanel("conditions")} />,
    symptoms: <SymptomTrackerCard dataVersion={p.dataVersion} onOpenJournal={() => p.openPanel("journal")} />,
    conditionsOverview: <ConditionsOverviewCard dataVersion={p.dataVersion} onManage={() => p.openPanel("conditions")} />,
    getRecords: <GetRecordsCard />,
    timeline: <TimelineCard dataVersion={p.dataVersion} onOpenDocument={p.openDocument} onOpenPanel={p.openPanel} />,
    recordRequests: <RecordRequestsCard dataVersion={p.dataVersion} onChanged={p.dataChanged} />,
  };
}
