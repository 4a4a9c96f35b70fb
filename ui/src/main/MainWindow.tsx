// The screen of the open vault: the header (search, the main actions, Settings,
// Lock), the banners, the dashboard, one side panel at a time, the document
// drawer, the dialogs and the command palette. Screens below it report changes
// through `dataChanged`, which raises the data version every card watches.
import { TIMERS } from "../lib/storage";
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { normalizeCommandError, type Document } from "../bridge";
import { BackupNudge, GettingStartedBanner } from "../banners/Banners";
import { TextExtractionBanner } from "../banners/TextExtractionBanner";
import { BenefitsPanel } from "../benefits/BenefitsPanel";
import { Button } from "../components/Button";
import { LockIcon } from "../components/Icon";
import { FOCUSABLE, SidePanel } from "../components/Modal";
import { loadDashboardLayout, saveDashboardLayout, setCardVisible, type DashboardLayoutEntry } from "../dashboard/cards";
import { Dashboard } from "../dashboard/Dashboard";
import { dashboardCards } from "../dashboard/cards/registry";
import { AppointmentsPanel } from "../appointments/AppointmentsPanel";
import { JournalPanel } from "../journal/JournalPanel";
import { DocumentsTable } from "../documents/DocumentsTable";
import { DocumentDrawer } from "../documents/DocumentDrawer";
import { endTextExtractionSession } from "../documents/extraction";
import { firstPdfPagePng } from "../documents/pageImages";
import { PdfPageView } from "../documents/previews";
import { useTextExtractor } from "../documents/useTextExtractor";
import { todayLocalDate } from "../lib/dates";
import { PASSWORD_CHANGE_NOTICE, usePasswordChangeUnderWay } from "../lib/passwordChange";
import { readDockBadge } from "../lib/preferences";
import { useAlive } from "../lib/useAlive";
import { keepPlaceOfFocused } from "../lib/usePendingFocus";
import { useApi } from "../shell/ApiContext";
import { useNativeEvent } from "../shell/useNativeEvent";
import { EraseDialog } from "../erase/EraseDialog";
import { ExportDialog } from "../exports/ExportDialog";
import { HandoffDialog } from "../exports/HandoffDialog";
import { SettingsPanel } from "../settings/SettingsPanel";
import { capabilities } from "../transport";
import { CommandPalette, isMac, isPaletteKey, type PaletteActionId } from "./CommandPalette";
import { HeaderSearch } from "./HeaderSearch";
import { buildReminderLabels } from "./reminders";
import { RemindersBanner } from "./RemindersBanner";
import { dismissWelcome, WelcomeGuide, welcomeDismissed } from "./WelcomeGuide";

export interface MainWindowProps {
  /** The vault folder, or null when the native side did not report one. */
  dataDir: string | null;
  /** Idle minutes before the vault locks (0: never). */
  autoLockMinutes: number;
  /** Tells AppRoot that the auto-lock minutes were changed in Settings. */
  onAutoLockMinutesChange: (minutes: number) => void;
  /** Locks the vault (the header button, the command palette). */
  onLock: () => void;
  /** A backup was restored from Settings: the vault is locked (`keptAt`: where the previous vault was set aside). */
  onRestored: (keptAt: string | null) => void;
  /** Runs after an erase: the page returns to setup. */
  onErased: () => void;
  /** Files the desktop asked the application to open, in arrival order, not yet taken for import. */
  openedFiles: string[];
  /** The documents table reports the paths it took; each is removed once. */
  onFilesTaken: (paths: string[]) => void;
}

type Panel = "conditions" | "journal" | "appointments" | "settings";

const PANEL_TITLES: Record<Panel, string> = {
  conditions: "Benefits & conditions",
  journal: "Symptom Journal",
  appointments: "Appointments",
  settings: "Settings",
};

/** The first day of the current local month, YYYY-MM-01. */
export function firstOfMonth(now: Date = new Date()): string {
  return `${todayLocalDate(now).slice(0, 7)}-01`;
}

const NOTICE_MS = TIMERS.notice.mainWindow;

export function MainWindow({ dataDir, autoLockMinutes, onAutoLockMinutesChange, onLock, onRestored, onErased, openedFiles, onFilesTaken }: MainWindowProps) {
  const api = useApi();
  const alive = useAlive();
  // Every imported document is read for the search in the background.
  const extractor = useTextExtractor();
  const [panel, setPanel] = useState<Panel | null>(null);
  // The appointments panel opens on a new appointment when the dashboard asked for one.
  const [appointmentsNew, setAppointmentsNew] = useState(false);
  const [searchText, setSearchText] = useState("");
  const [featured, setFeatured] = useState<Document[]>([]);
  const [journalCount, setJournalCount] = useState(0);
  const [docCount, setDocCount] = useState<number | null>(null);
  const [lastBackupAt, setLastBackupAt] = useState<string | null | undefined>(undefined);
  const [dataVersion, setDataVersion] = useState(0);
  const [drawerDoc, setDrawerDoc] = useState<Document | null>(null);
  const [drawerDeleted, setDrawerDeleted] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);
  const passwordChanging = usePasswordChangeUnderWay();
  const [layout, setLayout] = useState<DashboardLayoutEntry[]>(loadDashboardLayout);
  // A symptom pinned from the journal is shown on the dashboard: the tracker
  // card is turned on (and stays on) when it was hidden.
  const showSymptomTracker = useCallback(
    () =>
      setLayout((current) => {
        if (current.some((e) => e.id === "symptoms" && e.visible)) return current;
        const next = setCardVisible(current, "symptoms", true);
        saveDashboardLayout(next);
        return next;
      }),
    [],
  );
  const [exportMode, setExportMode] = useState<"create" | null>(null);
  const [handoffOpen, setHandoffOpen] = useState(false);
  const [eraseOpen, setEraseOpen] = useState(false);
  const [welcomeReopened, setWelcomeReopened] = useState(false);
  const [welcomeClosed, setWelcomeClosed] = useState(() => welcomeDismissed(dataDir));
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [badgeRefresh, setBadgeRefresh] = useState(0);
  const [labels, setLabels] = useState<string[]>([]);
  const [remindersDismissed, setRemindersDismissed] = useState(false);
  const [importSignal, setImportSignal] = useState(0);

  const load = useCallback(() => {
    Promise.all([api.listFeaturedDocuments(), api.listSymptomEntries({ from: firstOfMonth() }), api.documentCount(), api.getSettings()]).then(
      ([f, entries, count, settings]) => {
        if (!alive.current) return;
        setFeatured(f);
        setJournalCount(entries.length);
        setDocCount(count);
        setLastBackupAt(settings.lastBackupAt);
      },
      () => {},
    );
  }, [api, alive]);

  const dataChanged = useCallback(() => {
    setDataVersion((v) => v + 1);
    load();
  }, [load]);

  useEffect(load, [load]);

  // A document deleted from the drawer gives the focus back to the control
  // that opened it, which the reloaded lists may then take away (a featured
  // tile, a timeline item): the control after it takes the keyboard's place.
  // The documents table puts it on its next row itself.
  useEffect(() => {
    if (drawerDeleted === 0 || document.activeElement?.closest("[data-doc-id]")) return;
    return keepPlaceOfFocused(FOCUSABLE);
  }, [drawerDeleted]);

  useEffect(() => {
    if (panel !== "appointments") setAppointmentsNew(false);
  }, [panel]);

  // Text extractions belong to this vault session: leaving the open vault drops them.
  useEffect(() => () => endTextExtractionSession(api), [api]);

  // The drawer shows the stored document as the native side reads it again.
  const documentChanged = useCallback(
    (id: number) => {
      dataChanged();
      api.getDocument(id).then(
        (d) => alive.current && setDrawerDoc((open) => (open?.id === d.id ? d : open)),
        () => {},
      );
    },
    [api, alive, dataChanged],
  );

  // The notice strip clears itself.
  useEffect(() => {
    if (notice === null) return;
    const t = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);

  // Reminder labels, rebuilt on every data change. All appointments are asked
  // for (not only upcoming ones) so that one earlier today still shows.
  useEffect(() => {
    let gone = false;
    Promise.all([api.listAppointments(null, null), api.listDeadlines()]).then(
      ([appointments, deadlines]) => {
        if (!gone) setLabels(buildReminderLabels(appointments, deadlines));
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [api, dataVersion]);

  // The launcher badge, where the desktop has one.
  useEffect(() => {
    if (!capabilities().launcherBadge) return;
    api.setDockBadge(readDockBadge() ? labels.length : null).catch(() => {});
  }, [api, labels, badgeRefresh]);

  // Ctrl+K (Cmd+K on macOS) toggles the palette.
  useEffect(() => {
    const mac = isMac();
    const onKey = (e: KeyboardEvent) => {
      if (!isPaletteKey(e, mac)) return;
      e.preventDefault();
      setPaletteOpen((o) => !o);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Settings from the window's menu (Ctrl+,), where the window sends it.
  useNativeEvent(capabilities().menuEvents, "menu://settings", () => setPanel("settings"));

  const toggleFeatured = useCallback(
    (id: number) => {
      api.toggleFeaturedDocument(id).then(
        () => alive.current && dataChanged(),
        (e) => alive.current && setNotice(normalizeCommandError(e).message),
      );
    },
    [api, alive, dataChanged],
  );

  const openDocument = useCallback((doc: Document) => {
    setPanel(null);
    setDrawerDoc(doc);
  }, []);

  const requestImport = () => setImportSignal((n) => n + 1);

  const closePanel = () => {
    if (panel === "settings") setBadgeRefresh((n) => n + 1);
    setPanel(null);
  };

  const onPaletteAction = (id: PaletteActionId) => {
    switch (id) {
      case "import":
        return requestImport();
      case "export":
        return setExportMode("create");
      case "handoff":
        return setHandoffOpen(true);
      case "lock":
        return onLock();
      default:
        return setPanel(id);
    }
  };

  const showWelcome = welcomeReopened || (docCount === 0 && !welcomeClosed);
  const closeWelcome = () => {
    dismissWelcome(dataDir);
    setWelcomeClosed(true);
    setWelcomeReopened(false);
  };

  const featuredIds = useMemo(() => new Set(featured.map((d) => d.id)), [featured]);
  const cards: Record<string, ReactNode> = {
    ...dashboardCards({
      dataVersion,
      featured,
      openDocument,
      toggleFeatured,
      dataChanged,
      openPanel: setPanel,
      addAppointment: () => {
        setAppointmentsNew(true);
        setPanel("appointments");
      },
      pdfPreview: (d) => (
        <div className="h-full overflow-hidden bg-white">
          <PdfPageView documentId={d.id} pages={1} />
        </div>
      ),
    }),
    documents: (
      <DocumentsTable
        searchText={searchText}
        dataVersion={dataVersion}
        importSignal={importSignal}
        openedFiles={openedFiles}
        onFilesTaken={onFilesTaken}
        featuredIds={featuredIds}
        onToggleFeatured={toggleFeatured}
        onOpenDocument={openDocument}
        onReload={load}
        onChanged={dataChanged}
        renderPdfPage={firstPdfPagePng}
        onImported={(doc) => extractor.enqueue(doc)}
      />
    ),
  };

  const drawerFeatured = drawerDoc !== null && featured.some((d) => d.id === drawerDoc.id);
  const headerButton = "!px-2.5 !py-1.5 text-sm whitespace-nowrap";
  return (
    <div className="flex min-h-screen flex-col">
      <header className="mac-titlebar sticky top-0 z-30 flex flex-wrap items-center gap-2 border-b border-[var(--lk-border)] bg-[var(--lk-card)] py-2 pr-3" style={{ paddingLeft: "max(0.75rem, var(--lk-titlebar-inset))" }}>
        <p className="mr-1 text-base font-semibold tracking-tight">Larkspindle</p>
        <HeaderSearch value={searchText} onChange={setSearchText} onOpenDocument={openDocument} />
        <nav aria-label="Main actions" className="flex flex-wrap items-center gap-1.5">
          <Button className={headerButton} title="Add documents to your vault (or drag files anywhere into this window)" onClick={requestImport}>
            Import files
          </Button>
          <Button className={headerButton} title="Bundle copies of your documents and summaries into one folder, or build a VSO handoff packet" onClick={() => setExportMode("create")}>
            Export files
          </Button>
          <Button className={headerButton} title="Ratings, pay, BAH, and your documents/journal/appointments by claimed condition" onClick={() => setPanel("conditions")}>
            Benefits &amp; conditions
          </Button>
          <Button className={headerButton} title="Symptom journal" onClick={() => setPanel("journal")}>
            Symptom Journal
            {journalCount > 0 && (
              <span className="rounded-full bg-[var(--lk-accent-bg)] px-1.5 text-xs text-[var(--lk-accent-fg)]">
                {journalCount}
                <span className="sr-only"> entries this month</span>
              </span>
            )}
          </Button>
          <Button className={headerButton} aria-label="Settings" title="Settings" onClick={() => setPanel("settings")}>
            <span aria-hidden="true">⚙</span>
          </Button>
          <Button className={headerButton} title="Lock vault" onClick={onLock}>
            <LockIcon width={16} height={16} />
            Lock
          </Button>
        </nav>
      </header>
      {notice && (
        <p role="status" className="border-b border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-4 py-2 text-sm">
          {notice}
        </p>
      )}
      {passwordChanging && (
        <p role="status" className="border-b border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-4 py-2 text-sm">
          {PASSWORD_CHANGE_NOTICE}
        </p>
      )}
      <main className="flex-1 overflow-y-auto p-4">
        {showWelcome && <WelcomeGuide onClose={closeWelcome} />}
        {!remindersDismissed && <RemindersBanner labels={labels} onOpen={() => setPanel("appointments")} onDismiss={() => setRemindersDismissed(true)} />}
        <GettingStartedBanner dataDir={dataDir} dataVersion={dataVersion} docCount={docCount} lastBackupAt={lastBackupAt} onOpen={setPanel} />
        <BackupNudge docCount={docCount} lastBackupAt={lastBackupAt} onBackedUp={dataChanged} />
        <TextExtractionBanner dataVersion={dataVersion} onDone={dataChanged} />
        <Dashboard layout={layout} onLayoutChange={setLayout} cards={cards} />
      </main>

      {panel && (
        <SidePanel title={PANEL_TITLES[panel]} wide={panel !== "settings"} onClose={closePanel}>
          {panel === "conditions" ? (
            <BenefitsPanel
              dataVersion={dataVersion}
              onDataChanged={dataChanged}
              onOpenDocument={openDocument}
              onOpenJournal={() => setPanel("journal")}
              onOpenAppointments={() => setPanel("appointments")}
              onOpenHandoff={() => setHandoffOpen(true)}
            />
          ) : panel === "settings" ? (
            <SettingsPanel
              dataDir={dataDir}
              autoLockMinutes={autoLockMinutes}
              onAutoLockMinutesChange={onAutoLockMinutesChange}
              onRestored={onRestored}
              onShowWelcome={() => {
                setPanel(null);
                setBadgeRefresh((n) => n + 1);
                setWelcomeReopened(true);
              }}
              onOpenErase={() => {
                closePanel();
                setEraseOpen(true);
              }}
              onDataChanged={dataChanged}
            />
          ) : panel === "journal" ? (
            <JournalPanel onDataChanged={dataChanged} onTracking={showSymptomTracker} />
          ) : (
            <AppointmentsPanel onDataChanged={dataChanged} startWithNew={appointmentsNew} />
          )}
        </SidePanel>
      )}

      {drawerDoc && (
        <DocumentDrawer
          doc={drawerDoc}
          onChanged={documentChanged}
          onDeleted={(_id, note) => {
            setDrawerDoc(null);
            setDrawerDeleted((n) => n + 1);
            dataChanged();
            if (note) setNotice(note);
          }}
          onClose={() => setDrawerDoc(null)}
          featured={drawerFeatured}
          onToggleFeatured={toggleFeatured}
        />
      )}

      {exportMode && (
        <ExportDialog
          onClose={() => setExportMode(null)}
          onOpenHandoff={() => {
            setExportMode(null);
            setHandoffOpen(true);
          }}
        />
      )}
      {handoffOpen && <HandoffDialog onClose={() => setHandoffOpen(false)} />}
      {eraseOpen && (
        <EraseDialog
          onClose={() => setEraseOpen(false)}
          onBackupFirst={() => {
            setEraseOpen(false);
            setPanel("settings");
          }}
          onErased={onErased}
        />
      )}
      {paletteOpen && <CommandPalette onClose={() => setPaletteOpen(false)} onAction={onPaletteAction} onOpenDocument={openDocument} />}
    </div>
  );
}

