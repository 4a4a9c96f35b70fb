// The dashboard's cards, in their default order, and the stored layout: which
// cards show, in what order and at what width. The layout lives in the web
// view's local storage; a damaged one is repaired on load, never refused.

import { readText, STORAGE_KEYS, writeJson } from "../lib/storage";

export type CardSize = "small" | "medium" | "large";
export const CARD_SIZES: readonly CardSize[] = ["small", "medium", "large"];

export const SIZE_NAMES: Record<CardSize, string> = { small: "S", medium: "M", large: "L" };
export const SIZE_DESCRIPTIONS: Record<CardSize, string> = {
  small: "Small (third width)",
  medium: "Medium (half width)",
  large: "Large (full width)",
};

export interface DashboardCard {
  id: string;
  title: string;
  blurb: string;
  visible: boolean;
  size: CardSize;
  required: boolean;
  /** A card added after layouts were first stored that should appear in them, visible. */
  introducedVisible: boolean;
}

const card = (id: string, title: string, blurb: string, visible: boolean, size: CardSize, required = false, introducedVisible = false): DashboardCard => ({
  id,
  title,
  blurb,
  visible,
  size,
  required,
  introducedVisible,
});

export const DASHBOARD_CARDS: readonly DashboardCard[] = [
  card("featured", "Featured documents", "Your pinned documents.", true, "large"),
  card("documents", "All documents", "The full document list and search.", true, "large", true),
  card("deadlines", "Claims & dates", "Days since you filed, and countdowns to dates from your letters.", true, "medium"),
  card("appointments", "Appointments", "Upcoming appointments.", true, "medium"),
  card("claimTracker", "Claim tracker", "Track your claim through the stages shown on VA.gov's claim status page.", false, "large"),
  card("benefits", "Benefits summary", "Your combined rating and monthly pay at a glance.", false, "medium"),
  card("symptoms", "Symptom tracker", "Symptoms you're tracking, with dated details.", false, "medium"),
  card("conditionsOverview", "Conditions overview", "Your claimed conditions and ratings.", false, "medium"),
  card("getRecords", "Get your records", "Where to pull your DD-214, medical records, and VA letters, free.", true, "medium"),
  card("timeline", "Claim timeline", "Your documents, journal, and appointments in one dated view.", true, "large"),
  card("recordRequests", "Records you requested", "What you asked the VA or the Archives for, and how long it has been.", true, "medium", false, true),
];

/** The registry row of an identifier; an unknown one gives the first row. */
export function cardById(id: string): DashboardCard {
  return DASHBOARD_CARDS.find((c) => c.id === id) ?? DASHBOARD_CARDS[0];
}

export interface DashboardLayoutEntry {
  id: string;
  visible: boolean;
  size: CardSize;
}

export const LAYOUT_KEY = STORAGE_KEYS.dashboardLayout;

export function defaultLayout(): DashboardLayoutEntry[] {
  return DASHBOARD_CARDS.map((c) => ({ id: c.id, visible: c.visible, size: c.size }));
}

const isSize = (v: unknown): v is CardSize => typeof v === "string" && (CARD_SIZES as readonly string[]).includes(v);

/** Repairs a stored layout text (null: nothing stored) into a layout holding every card once. */
export function parseDashboardLayout(text: string | null): DashboardLayoutEntry[] {
  if (text === null) return defaultLayout();
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return defaultLayout();
  }
  if (!Array.isArray(stored)) return defaultLayout();
  const out: DashboardLayoutEntry[] = [];
  for (const raw of stored) {
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) continue;
    const e = raw as Record<string, unknown>;
    if (typeof e.id !== "string") continue;
    const known = DASHBOARD_CARDS.find((c) => c.id === e.id);
    if (!known || out.some((o) => o.id === e.id)) continue;
    const size: CardSize = isSize(e.size) ? e.size : e.span === "full" ? "large" : "medium";
    out.push({ id: known.id, visible: known.required || Boolean(e.visible), size });
  }
  for (const c of DASHBOARD_CARDS) {
    if (out.some((o) => o.id === c.id)) continue;
    out.push({ id: c.id, visible: c.required || c.introducedVisible, size: c.size });
  }
  return out;
}

export function loadDashboardLayout(): DashboardLayoutEntry[] {
  return parseDashboardLayout(readText(LAYOUT_KEY));
}

export function saveDashboardLayout(layout: DashboardLayoutEntry[]): void {
  writeJson(LAYOUT_KEY, layout);
}

/**
 * Moves the visible card `activeId` to the place of the visible card `overId`;
 * hidden cards keep their slots in the stored order.
 */
export function moveVisibleCard(layout: DashboardLayoutEntry[], activeId: string, overId: string): DashboardLayoutEntry[] {
  const visible = layout.filter((e) => e.visible);
  const from = visible.findIndex((e) => e.id === activeId);
  const to = visible.findIndex((e) => e.id === overId);
  if (from < 0 || to < 0 || from === to) return layout;
  const reordered = [...visible];
  const [moved] = reordered.splice(from, 1);
  reordered.splice(to, 0, moved);
  let next = 0;
  return layout.map((e) => (e.visible ? reordered[next++] : e));
}

export function setCardSize(layout: DashboardLayoutEntry[], id: string, size: CardSize): DashboardLayoutEntry[] {
  return layout.map((e) => (e.id === id ? { ...e, size } : e));
}

/** Shows or hides a card; hiding a required card is refused (the layout comes back unchanged). */
export function setCardVisible(layout: DashboardLayoutEntry[], id: string, visible: boolean): DashboardLayoutEntry[] {
  if (!visible && cardById(id).required) return layout;
  return layout.map((e) => (e.id === id ? { ...e, visible } : e));
}
