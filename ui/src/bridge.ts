// The one typed contract between the page and the native side.
//
// `Commands` names every command with its argument object and its result;
// `COMMAND_SPECS` says the same at run time (argument keys and their wire types,
// the vault rule, raw-bytes results) so that the fake backend and the tests read
// the very table the types are checked against. `createBridge` turns any invoke
// function (the window's transport, or the fake backend) into one thin wrapper per
// command that only names the keys. `normalizeCommandError` is how the page reads
// every failure.


// ---------------------------------------------------------------------------
// Errors

export type ErrorKind =
  | "wrongPassword"
  | "locked"
  | "notInitialized"
  | "alreadyInitialized"
  | "weakPassword"
  | "validation"
  | "io"
  | "crypto"
  | "database"
  | "internal";

/** A failure as the page sees it. `retryAfterMs` and `restored` only come with a refused unlock. */
export interface CommandError {
  kind: ErrorKind | string;
  message: string;
  retryAfterMs?: number;
  /** The vault was put in place by a restore and has not opened since; `previousVault` is the folder holding the vault it replaced (null when there was none). */
  restored?: { previousVault: string | null };
}

function describe(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message ? `${value.name}: ${value.message}` : value.name;
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/**
 * Any caught value to a CommandError: an object with `kind` and a text `message`
 * is returned unchanged (so `retryAfterMs` survives); anything else becomes kind
 * "internal" with the value as text.
 */
export function normalizeCommandError(value: unknown): CommandError {
  if (
    typeof value === "object" &&
    value !== null &&
    "kind" in value &&
    "message" in value &&
    typeof (value as { message: unknown }).message === "string"
  ) {
    return value as CommandError;
  }
  return { kind: "internal", message: describe(value) };
}

// ---------------------------------------------------------------------------
// Records

export interface AppStatus {
  initialized: boolean;
  unlocked: boolean;
  dataDir: string | null;
}

export interface Settings {
  autoLockMinutes: number;
  lastBackupAt: string | null;
}

export interface BackupVerification {
  ok: boolean;
  summary: string;
  vaultCreatedAt: string | null;
  fileBytes: number;
  entryCount: number;
  blobCount: number;
}

export interface AutoBackupStatus {
  ok: boolean;
  at: string;
  message: string;
}

export interface RemovableItem {
  id: string;
  label: string;
  path: string;
  bytes: number;
  kind: "core" | "outside";
  note: string;
}

export interface EraseReport {
  deleted: string[];
  failed: [string, string][];
  uninstallerStarted: boolean;
  uninstallerMissing: boolean;
}

/** The accepted document categories, in their canonical order. */
export const DOCUMENT_CATEGORIES = [
  "DD-214 / Separation Docs",
  "Service Treatment Records",
  "VA Medical Records",
  "Private Medical Records",
  "Buddy/Lay Statements",
  "Personal Statements",
  "VA Decision Letters",
  "Claim Correspondence",
  "Nexus Letters / DBQs",
  "Financial",
  "Other",
] as const;
export type DocumentCategory = (typeof DOCUMENT_CATEGORIES)[number];

export interface Document {
  id: number;
  title: string;
  category: string;
  categories: string[];
  fileBlobPath: string;
  originalFilename: string | null;
  mimeType: string | null;
  fileSize: number | null;
  docDate: string | null;
  addedAt: string;
  notes: string | null;
  isFavorite: boolean;
  relatedConditionId: number | null;
  tags: string[];
}

export interface NewDocument {
  title: string;
  category: string;
  extraCategories?: string[];
  docDate?: string | null;
  notes?: string | null;
  relatedConditionId?: number | null;
  tags?: string[];
}

/** Absent leaves a field alone; null clears docDate, notes and relatedConditionId. */
export interface DocumentUpdate {
  title?: string | null;
  category?: string | null;
  extraCategories?: string[] | null;
  docDate?: string | null;
  notes?: string | null;
  isFavorite?: boolean | null;
  relatedConditionId?: number | null;
}

export type DocumentSort = "title" | "docDate" | "addedAt";

export interface DocumentFilter {
  category?: string | null;
  tag?: string | null;
  search?: string | null;
  favoritesOnly?: boolean | null;
  relatedConditionId?: number | null;
  missingText?: boolean | null;
  sort?: DocumentSort | string | null;
  descending?: boolean | null;
  limit?: number | null;
}

export interface TagCount {
  id: number;
  name: string;
  count: number;
}

export interface CategoryCount {
  category: string;
  count: number;
}

export interface TextStatus {
  attempted: boolean;
  pages: number;
}

export interface ConditionMention {
  id: number;
  title: string;
  category: string;
  docDate: string | null;
  pages: number;
}

export interface CopyIntegrityFlag {
  documentId: number;
  title: string;
  statedPages: number;
  presentPages: number;
}

export type LimbTag = "left-arm" | "right-arm" | "left-leg" | "right-leg";

export interface Condition {
  id: number;
  name: string;
  isServiceConnected: boolean;
  vaRating: number | null;
  bilateralLimb: LimbTag | null;
}

export interface RatingInput {
  percent: number;
  limb?: LimbTag | null;
}

export interface CombinedRating {
  combined: number;
  raw: number;
  bilateralApplied: boolean;
  bilateralValue: number | null;
}

export interface RatesStatus {
  source: "builtin" | "pack";
  effectiveLabel: string;
  effectiveDate: string;
}

export interface RatesPackOutcome {
  applied: boolean;
  effectiveLabel: string;
  effectiveDate: string;
}

export interface PayInput {
  combined: number;
  spouse: boolean;
  spouseAa: boolean;
  childrenUnder18: number;
  childrenSchool: number;
  dependentParents: number;
  smcLevel?: string | null;
  smcK: number;
}

export interface MonthlyPay {
  monthlyCents: number;
  baseCents: number;
  baseLabel: string;
  dependentsCents: number;
  smcKCents: number;
  smcKExcluded: boolean;
  effective: string;
}

export interface BahResult {
  mha: string;
  mhaName: string;
  grade: string;
  withDependents: boolean;
  monthlyCents: number;
  effective: string;
}

export interface SymptomEntry {
  id: number;
  entryDate: string;
  createdAt: string;
  editedAt: string | null;
  condition: string | null;
  relatedConditionId: number | null;
  severity: number | null;
  description: string;
  impact: string | null;
  durationHours: number | null;
}

export interface NewSymptomEntry {
  entryDate: string;
  condition?: string | null;
  relatedConditionId?: number | null;
  severity?: number | null;
  description: string;
  impact?: string | null;
  durationHours?: number | null;
}

/** entryDate and description: absent or null leave them; the others: null clears. */
export interface SymptomEntryUpdate {
  entryDate?: string | null;
  condition?: string | null;
  relatedConditionId?: number | null;
  severity?: number | null;
  description?: string | null;
  impact?: string | null;
  durationHours?: number | null;
}

export interface JournalFilter {
  condition?: string | null;
  relatedConditionId?: number | null;
  from?: string | null;
  to?: string | null;
}

export type DeadlineKind = "filed" | "due";

export interface Deadline {
  id: number;
  title: string;
  dueDate: string;
  source: string | null;
  relatedConditionId: number | null;
  done: boolean;
  createdAt: string;
  kind: DeadlineKind | string;
}

export interface NewDeadline {
  title: string;
  dueDate: string;
  source?: string | null;
  relatedConditionId?: number | null;
  /** Absent means "filed"; null is refused. */
  kind?: DeadlineKind | string;
}

export type RecordRequestStatus = "waiting" | "received" | "partial" | "denied";

export interface RecordRequest {
  id: number;
  what: string;
  source: string;
  requestedOn: string;
  reference: string | null;
  status: RecordRequestStatus | string;
  receivedOn: string | null;
  notes: string | null;
  createdAt: string;
}

export interface NewRecordRequest {
  what: string;
  source: string;
  requestedOn: string;
  reference?: string | null;
  notes?: string | null;
}

export interface Appointment {
  id: number;
  title: string;
  apptType: string | null;
  location: string | null;
  scheduledAt: string;
  notesBefore: string | null;
  notesAfter: string | null;
  relatedConditionId: number | null;
}

export interface NewAppointment {
  title: string;
  apptType?: string | null;
  location?: string | null;
  scheduledAt: string;
  notesBefore?: string | null;
  notesAfter?: string | null;
  relatedConditionId?: number | null;
}

/** title and scheduledAt: absent or null leave them; the others: null clears. */
export interface AppointmentUpdate {
  title?: string | null;
  apptType?: string | null;
  location?: string | null;
  scheduledAt?: string | null;
  notesBefore?: string | null;
  notesAfter?: string | null;
  relatedConditionId?: number | null;
}

export interface PairingInfo {
  qrSvg: string;
  host: string;
  port: number;
}

export interface SyncSummary {
  inserted: number;
  updated: number;
  deleted: number;
}

/** What "biometry_available" answers: the kind of quick unlock on offer, or null. */
export type BiometryKind = "touchId" | "faceId" | "fingerprint" | null;

/** Bytes on the wire are arrays of integers 0..255; wrappers also take a Uint8Array. */
export type ByteArg = number[];

// ---------------------------------------------------------------------------
// Commands

type Cmd<A, R> = { args: A; result: R };
type None = Record<string, never>;

export interface Commands {
  // Vault core
  setup: Cmd<{ password: string; dataDir?: string | null }, null>;
  unlock: Cmd<{ password: string }, null>;
  remember_status: Cmd<None, boolean>;
  set_remember_signin: Cmd<{ password: string; enabled: boolean }, null>;
  unlock_remembered: Cmd<None, null>;
  biometry_available: Cmd<None, BiometryKind>;
  get_remember_touchid: Cmd<None, boolean>;
  set_remember_touchid: Cmd<{ on: boolean }, null>;
  create_backup: Cmd<{ destPath: string }, null>;
  restore_backup: Cmd<{ archivePath: string }, string | null>;
  verify_backup: Cmd<{ archivePath: string }, BackupVerification>;
  get_auto_backup_dir: Cmd<None, string | null>;
  set_auto_backup_dir: Cmd<{ dir?: string | null }, null>;
  get_auto_backup_status: Cmd<None, AutoBackupStatus | null>;
  change_master_password: Cmd<{ currentPassword: string; newPassword: string }, string>;
  list_removable_items: Cmd<{ exportPaths: string[] }, RemovableItem[]>;
  erase_everything: Cmd<{ alsoDelete: string[]; uninstall: boolean }, EraseReport>;
  // Session and desktop
  lock: Cmd<None, null>;
  quit_app: Cmd<None, null>;
  app_status: Cmd<None, AppStatus>;
  get_settings: Cmd<None, Settings>;
  set_auto_lock_minutes: Cmd<{ minutes: number }, null>;
  get_service_periods: Cmd<None, string | null>;
  set_service_periods: Cmd<{ json: string }, null>;
  reveal_path: Cmd<{ path: string }, null>;
  set_dock_badge: Cmd<{ count?: number | null }, null>;
  take_pending_open_files: Cmd<None, string[]>;
  // Documents
  create_document: Cmd<{ new: NewDocument }, Document>;
  get_document: Cmd<{ id: number }, Document>;
  update_document: Cmd<{ id: number; patch: DocumentUpdate }, Document>;
  set_document_tags: Cmd<{ id: number; tags: string[] }, string[]>;
  document_count: Cmd<None, number>;
  list_documents: Cmd<{ filter: DocumentFilter }, Document[]>;
  list_tags: Cmd<None, TagCount[]>;
  category_counts: Cmd<None, CategoryCount[]>;
  toggle_featured_document: Cmd<{ id: number }, number[]>;
  list_featured_documents: Cmd<None, Document[]>;
  set_document_text: Cmd<{ id: number; pages: string[] }, null>;
  document_text_status: Cmd<{ id: number }, TextStatus>;
  get_document_text: Cmd<{ id: number }, string[]>;
  ocr_page: Cmd<{ image: Uint8Array }, string>;
  condition_mentions: Cmd<{ conditionId: number }, ConditionMention[]>;
  copy_integrity_flags: Cmd<None, CopyIntegrityFlag[]>;
  import_document: Cmd<{ srcPath: string; new: NewDocument }, Document>;
  read_document_blob: Cmd<{ id: number }, Uint8Array>;
  read_source_preview: Cmd<{ srcPath: string }, Uint8Array>;
  export_document: Cmd<{ id: number; destPath: string }, string>;
  export_documents: Cmd<{ ids: number[]; destDir: string }, string[]>;
  /** null, or a sentence when the document went but its file could not be removed yet. */
  delete_document: Cmd<{ id: number }, string | null>;
  quick_look_document: Cmd<{ id: number }, null>;
  share_document: Cmd<{ id: number; ax: number; ay: number; aw: number; ah: number }, null>;
  drag_document_out: Cmd<{ id: number }, null>;
  export_journal_pdf: Cmd<{ destPath: string; pageWidth?: number | null; pageHeight?: number | null }, null>;
  // Claims and benefits
  list_conditions: Cmd<None, Condition[]>;
  create_condition: Cmd<{ name: string; isServiceConnected: boolean }, Condition>;
  update_condition: Cmd<{ id: number; name?: string | null; isServiceConnected?: boolean | null }, null>;
  delete_condition: Cmd<{ id: number }, null>;
  set_condition_rating: Cmd<{ id: number; vaRating?: number | null; bilateralLimb?: LimbTag | null }, null>;
  combined_rating: Cmd<{ ratings: RatingInput[] }, CombinedRating>;
  get_rates_status: Cmd<None, RatesStatus>;
  apply_rates_pack: Cmd<{ json: ByteArg; sig: ByteArg }, RatesPackOutcome>;
  monthly_pay: Cmd<{ input: PayInput }, MonthlyPay>;
  bah_lookup: Cmd<{ zip: string; grade: string; withDependents: boolean }, BahResult>;
  get_pay_profile: Cmd<None, string | null>;
  set_pay_profile: Cmd<{ json: string }, null>;
  get_claim_tracker: Cmd<None, string | null>;
  set_claim_tracker: Cmd<{ json: string }, null>;
  get_symptom_tracker: Cmd<None, string | null>;
  set_symptom_tracker: Cmd<{ json: string }, null>;
  create_symptom_entry: Cmd<{ new: NewSymptomEntry }, SymptomEntry>;
  list_symptom_entries: Cmd<{ filter: JournalFilter }, SymptomEntry[]>;
  update_symptom_entry: Cmd<{ id: number; patch: SymptomEntryUpdate }, SymptomEntry>;
  delete_symptom_entry: Cmd<{ id: number }, null>;
  create_deadline: Cmd<{ new: NewDeadline }, Deadline>;
  list_deadlines: Cmd<None, Deadline[]>;
  set_deadline_done: Cmd<{ id: number; done: boolean }, null>;
  delete_deadline: Cmd<{ id: number }, null>;
  create_record_request: Cmd<{ new: NewRecordRequest }, RecordRequest>;
  list_record_requests: Cmd<None, RecordRequest[]>;
  set_record_request_status: Cmd<{ id: number; status: RecordRequestStatus | string; receivedOn?: string | null }, null>;
  delete_record_request: Cmd<{ id: number }, null>;
  create_appointment: Cmd<{ new: NewAppointment }, Appointment>;
  list_appointments: Cmd<{ upcoming?: boolean | null; relatedConditionId?: number | null }, Appointment[]>;
  update_appointment: Cmd<{ id: number; patch: AppointmentUpdate }, Appointment>;
  delete_appointment: Cmd<{ id: number }, null>;
  export_appointment_ics: Cmd<{ id: number; destPath: string }, null>;
  // Phone sync
  sync_phone_start: Cmd<None, PairingInfo>;
  sync_phone_confirm: Cmd<None, SyncSummary>;
  sync_phone_cancel: Cmd<None, null>;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

/** Wire types of arguments; a trailing "?" means the key may be absent or null. */
export type WireType =
  | "text"
  | "int"
  | "u32"
  | "f64"
  | "bool"
  | "[text]"
  | "[int]"
  | "bytes"
  | "record"
  | "[record]";
export type ArgType = WireType | `${WireType}?`;

/** Whether a command needs an open vault: "yes", "folder" (the session's vault folder), "own" check, or "no". */
export type VaultRule = "yes" | "no" | "folder" | "own";

export interface CommandSpec<K extends CommandName = CommandName> {
  /** Argument keys in the order the native side reads them. */
  args: { [A in keyof CommandArgs<K>]-?: ArgType };
  vault: VaultRule;
  mode: "sync" | "async";
  /** The result is raw bytes rather than JSON. */
  bytes?: true;
  /** The one argument the page sends as the raw body of the call (a byte string). */
  body?: keyof CommandArgs<K> & string;
}

const sync = "sync" as const;
const async_ = "async" as const;

export const COMMAND_SPECS: { [K in CommandName]: CommandSpec<K> } = {
  setup: { args: { password: "text", dataDir: "text?" }, vault: "no", mode: sync },
  unlock: { args: { password: "text" }, vault: "no", mode: sync },
  remember_status: { args: {}, vault: "no", mode: sync },
  set_remember_signin: { args: { password: "text", enabled: "bool" }, vault: "no", mode: sync },
  unlock_remembered: { args: {}, vault: "no", mode: async_ },
  biometry_available: { args: {}, vault: "no", mode: sync },
  get_remember_touchid: { args: {}, vault: "no", mode: sync },
  set_remember_touchid: { args: { on: "bool" }, vault: "no", mode: async_ },
  create_backup: { args: { destPath: "text" }, vault: "yes", mode: sync },
  restore_backup: { args: { archivePath: "text" }, vault: "no", mode: sync },
  verify_backup: { args: { archivePath: "text" }, vault: "no", mode: sync },
  get_auto_backup_dir: { args: {}, vault: "yes", mode: sync },
  set_auto_backup_dir: { args: { dir: "text?" }, vault: "yes", mode: sync },
  get_auto_backup_status: { args: {}, vault: "folder", mode: sync },
  change_master_password: { args: { currentPassword: "text", newPassword: "text" }, vault: "yes", mode: sync },
  list_removable_items: { args: { exportPaths: "[text]" }, vault: "no", mode: sync },
  erase_everything: { args: { alsoDelete: "[text]", uninstall: "bool" }, vault: "no", mode: sync },
  lock: { args: {}, vault: "no", mode: sync },
  quit_app: { args: {}, vault: "no", mode: sync },
  app_status: { args: {}, vault: "no", mode: sync },
  get_settings: { args: {}, vault: "yes", mode: sync },
  set_auto_lock_minutes: { args: { minutes: "u32" }, vault: "yes", mode: sync },
  get_service_periods: { args: {}, vault: "yes", mode: sync },
  set_service_periods: { args: { json: "text" }, vault: "yes", mode: sync },
  reveal_path: { args: { path: "text" }, vault: "no", mode: sync },
  set_dock_badge: { args: { count: "int?" }, vault: "no", mode: sync },
  take_pending_open_files: { args: {}, vault: "no", mode: sync },
  create_document: { args: { new: "record" }, vault: "yes", mode: sync },
  get_document: { args: { id: "int" }, vault: "yes", mode: sync },
  update_document: { args: { id: "int", patch: "record" }, vault: "yes", mode: sync },
  set_document_tags: { args: { id: "int", tags: "[text]" }, vault: "yes", mode: sync },
  document_count: { args: {}, vault: "yes", mode: sync },
  list_documents: { args: { filter: "record" }, vault: "yes", mode: sync },
  list_tags: { args: {}, vault: "yes", mode: sync },
  category_counts: { args: {}, vault: "yes", mode: sync },
  toggle_featured_document: { args: { id: "int" }, vault: "yes", mode: sync },
  list_featured_documents: { args: {}, vault: "yes", mode: sync },
  set_document_text: { args: { id: "int", pages: "[text]" }, vault: "yes", mode: sync },
  document_text_status: { args: { id: "int" }, vault: "yes", mode: sync },
  get_document_text: { args: { id: "int" }, vault: "yes", mode: sync },
  ocr_page: { args: { image: "bytes" }, vault: "no", mode: async_, body: "image" },
  condition_mentions: { args: { conditionId: "int" }, vault: "yes", mode: sync },
  copy_integrity_flags: { args: {}, vault: "yes", mode: sync },
  import_document: { args: { srcPath: "text", new: "record" }, vault: "yes", mode: sync },
  read_document_blob: { args: { id: "int" }, vault: "yes", mode: sync, bytes: true },
  read_source_preview: { args: { srcPath: "text" }, vault: "yes", mode: sync, bytes: true },
  export_document: { args: { id: "int", destPath: "text" }, vault: "yes", mode: sync },
  export_documents: { args: { ids: "[int]", destDir: "text" }, vault: "yes", mode: sync },
  delete_document: { args: { id: "int" }, vault: "yes", mode: sync },
  quick_look_document: { args: { id: "int" }, vault: "yes", mode: sync },
  share_document: { args: { id: "int", ax: "f64", ay: "f64", aw: "f64", ah: "f64" }, vault: "yes", mode: sync },
  drag_document_out: { args: { id: "int" }, vault: "yes", mode: sync },
  export_journal_pdf: { args: { destPath: "text", pageWidth: "f64?", pageHeight: "f64?" }, vault: "no", mode: async_ },
  list_conditions: { args: {}, vault: "yes", mode: sync },
  create_condition: { args: { name: "text", isServiceConnected: "bool" }, vault: "yes", mode: sync },
  update_condition: { args: { id: "int", name: "text?", isServiceConnected: "bool?" }, vault: "yes", mode: sync },
  delete_condition: { args: { id: "int" }, vault: "yes", mode: sync },
  set_condition_rating: { args: { id: "int", vaRating: "int?", bilateralLimb: "text?" }, vault: "yes", mode: sync },
  combined_rating: { args: { ratings: "[record]" }, vault: "no", mode: sync },
  get_rates_status: { args: {}, vault: "yes", mode: sync },
  apply_rates_pack: { args: { json: "bytes", sig: "bytes" }, vault: "yes", mode: sync },
  monthly_pay: { args: { input: "record" }, vault: "yes", mode: sync },
  bah_lookup: { args: { zip: "text", grade: "text", withDependents: "bool" }, vault: "no", mode: sync },
  get_pay_profile: { args: {}, vault: "yes", mode: sync },
  set_pay_profile: { args: { json: "text" }, vault: "yes", mode: sync },
  get_claim_tracker: { args: {}, vault: "yes", mode: sync },
  set_claim_tracker: { args: { json: "text" }, vault: "yes", mode: sync },
  get_symptom_tracker: { args: {}, vault: "yes", mode: sync },
  set_symptom_tracker: { args: { json: "text" }, vault: "yes", mode: sync },
  create_symptom_entry: { args: { new: "record" }, vault: "yes", mode: sync },
  list_symptom_entries: { args: { filter: "record" }, vault: "yes", mode: sync },
  update_symptom_entry: { args: { id: "int", patch: "record" }, vault: "yes", mode: sync },
  delete_symptom_entry: { args: { id: "int" }, vault: "yes", mode: sync },
  create_deadline: { args: { new: "record" }, vault: "yes", mode: sync },
  list_deadlines: { args: {}, vault: "yes", mode: sync },
  set_deadline_done: { args: { id: "int", done: "bool" }, vault: "yes", mode: sync },
  delete_deadline: { args: { id: "int" }, vault: "yes", mode: sync },
  create_record_request: { args: { new: "record" }, vault: "yes", mode: sync },
  list_record_requests: { args: {}, vault: "yes", mode: sync },
  set_record_request_status: { args: { id: "int", status: "text", receivedOn: "text?" }, vault: "yes", mode: sync },
  delete_record_request: { args: { id: "int" }, vault: "yes", mode: sync },
  create_appointment: { args: { new: "record" }, vault: "yes", mode: sync },
  list_appointments: { args: { upcoming: "bool?", relatedConditionId: "int?" }, vault: "yes", mode: sync },
  update_appointment: { args: { id: "int", patch: "record" }, vault: "yes", mode: sync },
  delete_appointment: { args: { id: "int" }, vault: "yes", mode: sync },
  export_appointment_ics: { args: { id: "int", destPath: "text" }, vault: "yes", mode: sync },
  sync_phone_start: { args: {}, vault: "no", mode: sync },
  sync_phone_confirm: { args: {}, vault: "own", mode: sync },
  sync_phone_cancel: { args: {}, vault: "no", mode: sync },
};

export const COMMAND_NAMES = Object.keys(COMMAND_SPECS) as CommandName[];

// ---------------------------------------------------------------------------
// Events

/** The paths of files dragged over the window (empty until the desktop tells them). */
export interface FileDrag {
  paths: string[];
}

/** What the page hears from the native side when phone pairing moves on. */
export type SyncPhoneEvent = { stage: "sas"; sas: string } | { stage: "error"; message: string };

export interface Events {
  "open://files": null;
  "menu://lock": null;
  "menu://settings": null;
  "sync-phone": SyncPhoneEvent;
  /** Files dragged from the desktop over the window, and dropped on it. */
  "drag://enter": FileDrag;
  "drag://over": FileDrag;
  "drag://leave": null;
  "drag://drop": FileDrag;
}
export type EventName = keyof Events;
export const EVENT_NAMES: EventName[] = ["open://files", "menu://lock", "menu://settings", "sync-phone", "drag://enter", "drag://over", "drag://leave", "drag://drop"];

// ---------------------------------------------------------------------------
// The bridge

/**
 * Any command transport: the window's, the test server's, or the fake backend.
 * `args` is the argument object, or the raw bytes of a command whose spec names
 * a `body` argument.
 */
export type RawInvoke = (cmd: string, args: Record<string, unknown> | Uint8Array) => Promise<unknown>;
export type RawListen = (name: string, handler: (payload: unknown) => void) => Promise<() => void>;

// ---------------------------------------------------------------------------
// The window's own (framework) calls

/**
 * Why the page boots. The window renews the page's process at each lock,
 * restore and erase, and loads it again after a crash; only "start" (the
 * program's own start) may open the vault with the saved sign-in by itself.
 */
export type BootReason = "start" | "reload" | "lock" | "restore" | "erase" | "crash";

/** A message the page before this one had not shown, held by the window until it is shown and closed. */
export type HeldMessage = { kind: "restored"; keptAt: string | null };

export interface PageBoot {
  reason: BootReason;
  message: HeldMessage | null;
}

/** The root screen the page reports once it is drawn. */
export type ShownState = "setup" | "locked" | "unlocked" | "error";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** An update offered by the updater; `rid` names it in later calls. */
export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

/** Progress of a download-and-install, as the updater reports it (per release `rid`). */
export type UpdateProgress = { rid?: number } & (
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: Record<string, never> }
);

/** The event that carries UpdateProgress while an update downloads. */
export const UPDATE_PROGRESS_EVENT = "updater://progress";

/** At most this many page images are being recognised for the page at once; more wait their turn here. */
export const OCR_PAGES_AT_ONCE = 2;
/** Why a page call ended without its text: its screen went away first. */
export const OCR_CANCELLED_MESSAGE = "Text extraction was cancelled.";

/**
 * The page's turns at text recognition: `run` waits for one of the
 * OCR_PAGES_AT_ONCE turns, and gives up waiting (never sending) when `signal`
 * aborts first.
 */
function recognitionTurns() {
  let busy = 0;
  const waiting: (() => void)[] = [];
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else busy -= 1;
  };
  const acquire = (signal?: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      if (busy < OCR_PAGES_AT_ONCE) {
        busy += 1;
        resolve();
        return;
      }
      const turn = () => {
        signal?.removeEventListener("abort", giveUp);
        resolve();
      };
      const giveUp = () => {
        const i = waiting.indexOf(turn);
        if (i >= 0) waiting.splice(i, 1);
        reject({ kind: "internal", message: OCR_CANCELLED_MESSAGE });
      };
      waiting.push(turn);
      signal?.addEventListener("abort", giveUp, { once: true });
    });
  return { acquire, release };
}

/** Settles with `work`, or rejects with the cancellation as soon as `signal` aborts. */
function unlessAborted<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const abort = () => reject({ kind: "internal", message: OCR_CANCELLED_MESSAGE });
    signal.addEventListener("abort", abort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", abort));
  });
}

/** A typed call of one command; the promise rejects with a normalized CommandError. */
export type Call = <K extends CommandName>(cmd: K, args: CommandArgs<K>) => Promise<CommandResult<K>>;

function toByteArg(bytes: Uint8Array | number[]): number[] {
  return Array.from(bytes);
}

/** One thin wrapper per command; each only names the argument keys. */
export function createBridge(rawInvoke: RawInvoke, rawListen?: RawListen) {
  const call: Call = async (cmd, args) => {
    try {
      return (await rawInvoke(cmd, args as Record<string, unknown>)) as never;
    } catch (e) {
      throw normalizeCommandError(e);
    }
  };
  const none = {} as None;
  const framework = async <T>(name: string, args: Record<string, unknown>): Promise<T> => {
    try {
      return (await rawInvoke(name, args)) as T;
    } catch (e) {
      throw normalizeCommandError(e);
    }
  };
  const listenRaw: RawListen = rawListen ?? (() => Promise.resolve(() => {}));
  const ocrTurns = recognitionTurns();

  /** What the window itself offers: dialogs, links, zoom, version and the updater. */
  const desktop = {
    /** The application's version text. */
    appVersion: () => framework<string>("plugin:app|version", {}),
    /** Why this page boots, and the message the page before it left. */
    boot: () => framework<PageBoot>("plugin:page|boot", {}),
    /** The first screen is drawn: the window stops drawing its own and gives the page the keyboard. */
    pageShown: (state: ShownState) => framework<null>("plugin:page|shown", { state }),
    /** The held message was shown and closed. */
    messageSeen: () => framework<null>("plugin:page|message_seen", {}),
    /**
     * Ends this page's process and boots a new page (told `reason`, handed
     * `message`). False when the window keeps the page (a test run).
     */
    renewPage: (reason: "restore" | "erase", message: HeldMessage | null) => framework<boolean>("plugin:page|renew", { reason, message }),
    /** A path, a list of paths (multiple), or null when cancelled. */
    openDialog: (options: OpenDialogOptions) => framework<string | string[] | null>("plugin:dialog|open", { options }),
    /**
     * The chosen path, or null when cancelled. The window adds the first
     * filter's extension to a name typed without it, and asks before that
     * replaces a file.
     */
    saveDialog: (options: SaveDialogOptions) => framework<string | null>("plugin:dialog|save", { options }),
    /** Opens an http(s), mailto or tel link in the default application. */
    openUrl: (url: string) => framework<null>("plugin:opener|open_url", { url }),
    /** Sets the page's zoom factor (1 = 100 %). */
    setZoom: (value: number) => framework<null>("plugin:webview|set_webview_zoom", { value }),
    /** Asks the updater for a newer version: the update, or null when there is none. */
    checkForUpdate: () => framework<UpdateInfo | null>("plugin:updater|check", {}),
    /** Downloads and installs an update a check offered (the program then restarts); progress arrives through `onProgress`. */
    downloadAndInstallUpdate: async (update: UpdateInfo, onProgress: (p: UpdateProgress) => void) => {
      const stop = await listenRaw(UPDATE_PROGRESS_EVENT, (p) => {
        const progress = p as UpdateProgress;
        if (progress.rid === undefined || progress.rid === update.rid) onProgress(progress);
      });
      try {
        return await framework<null>("plugin:updater|download_and_install", { rid: update.rid });
      } finally {
        stop();
      }
    },
  };

  return {
    call,
    desktop,
    /** Listens to a native event; resolves to the function that stops listening. */
    listen<E extends EventName>(name: E, handler: (payload: Events[E]) => void): Promise<() => void> {
      if (!rawListen) return Promise.resolve(() => {});
      return rawListen(name, (p) => handler(p as Events[E]));
    },

    // Vault core
    setup: (password: string, dataDir?: string | null) => call("setup", { password, dataDir }),
    unlock: (password: string) => call("unlock", { password }),
    rememberStatus: () => call("remember_status", none),
    setRememberSignin: (password: string, enabled: boolean) => call("set_remember_signin", { password, enabled }),
    unlockRemembered: () => call("unlock_remembered", none),
    biometryAvailable: () => call("biometry_available", none),
    getRememberTouchid: () => call("get_remember_touchid", none),
    setRememberTouchid: (on: boolean) => call("set_remember_touchid", { on }),
    createBackup: (destPath: string) => call("create_backup", { destPath }),
    restoreBackup: (archivePath: string) => call("restore_backup", { archivePath }),
    verifyBackup: (archivePath: string) => call("verify_backup", { archivePath }),
    getAutoBackupDir: () => call("get_auto_backup_dir", none),
    setAutoBackupDir: (dir: string | null) => call("set_auto_backup_dir", { dir }),
    getAutoBackupStatus: () => call("get_auto_backup_status", none),
    changeMasterPassword: (currentPassword: string, newPassword: string) =>
      call("change_master_password", { currentPassword, newPassword }),
    listRemovableItems: (exportPaths: string[]) => call("list_removable_items", { exportPaths }),
    eraseEverything: (alsoDelete: string[], uninstall: boolean) => call("erase_everything", { alsoDelete, uninstall }),
    // Session and desktop
    lock: () => call("lock", none),
    quitApp: () => call("quit_app", none),
    appStatus: () => call("app_status", none),
    getSettings: () => call("get_settings", none),
    setAutoLockMinutes: (minutes: number) => call("set_auto_lock_minutes", { minutes }),
    getServicePeriods: () => call("get_service_periods", none),
    setServicePeriods: (json: string) => call("set_service_periods", { json }),
    revealPath: (path: string) => call("reveal_path", { path }),
    setDockBadge: (count: number | null) => call("set_dock_badge", { count }),
    takePendingOpenFiles: () => call("take_pending_open_files", none),
    // Documents
    createDocument: (doc: NewDocument) => call("create_document", { new: doc }),
    getDocument: (id: number) => call("get_document", { id }),
    updateDocument: (id: number, patch: DocumentUpdate) => call("update_document", { id, patch }),
    setDocumentTags: (id: number, tags: string[]) => call("set_document_tags", { id, tags }),
    documentCount: () => call("document_count", none),
    listDocuments: (filter: DocumentFilter = {}) => call("list_documents", { filter }),
    listTags: () => call("list_tags", none),
    categoryCounts: () => call("category_counts", none),
    toggleFeaturedDocument: (id: number) => call("toggle_featured_document", { id }),
    listFeaturedDocuments: () => call("list_featured_documents", none),
    setDocumentText: (id: number, pages: string[]) => call("set_document_text", { id, pages }),
    documentTextStatus: (id: number) => call("document_text_status", { id }),
    getDocumentText: (id: number) => call("get_document_text", { id }),
    /**
     * Recognises the text of one page image; the image travels as the raw body.
     * At most OCR_PAGES_AT_ONCE pages are sent at once. When `signal` aborts
     * (the screen that asked has gone), a page still waiting is never sent and
     * the answer of one under way is dropped: the call rejects at once with
     * OCR_CANCELLED_MESSAGE. The native side ends that page at its deadline
     * (the window's calls cannot be withdrawn), so its turn comes back only
     * when it has answered.
     */
    ocrPage: async (image: Uint8Array, signal?: AbortSignal): Promise<string> => {
      try {
        if (signal?.aborted) throw { kind: "internal", message: OCR_CANCELLED_MESSAGE };
        await ocrTurns.acquire(signal);
        const sent = rawInvoke("ocr_page", image);
        sent.then(ocrTurns.release, ocrTurns.release);
        return (await unlessAborted(sent, signal)) as string;
      } catch (e) {
        throw normalizeCommandError(e);
      }
    },
    conditionMentions: (conditionId: number) => call("condition_mentions", { conditionId }),
    copyIntegrityFlags: () => call("copy_integrity_flags", none),
    importDocument: (srcPath: string, doc: NewDocument) => call("import_document", { srcPath, new: doc }),
    readDocumentBlob: (id: number) => call("read_document_blob", { id }),
    readSourcePreview: (srcPath: string) => call("read_source_preview", { srcPath }),
    exportDocument: (id: number, destPath: string) => call("export_document", { id, destPath }),
    exportDocuments: (ids: number[], destDir: string) => call("export_documents", { ids, destDir }),
    deleteDocument: (id: number) => call("delete_document", { id }),
    quickLookDocument: (id: number) => call("quick_look_document", { id }),
    shareDocument: (id: number, ax: number, ay: number, aw: number, ah: number) =>
      call("share_document", { id, ax, ay, aw, ah }),
    dragDocumentOut: (id: number) => call("drag_document_out", { id }),
    exportJournalPdf: (destPath: string, pageWidth?: number | null, pageHeight?: number | null) =>
      call("export_journal_pdf", { destPath, pageWidth, pageHeight }),
    // Claims and benefits
    listConditions: () => call("list_conditions", none),
    createCondition: (name: string, isServiceConnected: boolean) =>
      call("create_condition", { name, isServiceConnected }),
    updateCondition: (id: number, name?: string | null, isServiceConnected?: boolean | null) =>
      call("update_condition", { id, name, isServiceConnected }),
    deleteCondition: (id: number) => call("delete_condition", { id }),
    setConditionRating: (id: number, vaRating: number | null, bilateralLimb: LimbTag | null) =>
      call("set_condition_rating", { id, vaRating, bilateralLimb }),
    combinedRating: (ratings: RatingInput[]) => call("combined_rating", { ratings }),
    getRatesStatus: () => call("get_rates_status", none),
    applyRatesPack: (json: Uint8Array | number[], sig: Uint8Array | number[]) =>
      call("apply_rates_pack", { json: toByteArg(json), sig: toByteArg(sig) }),
    monthlyPay: (input: PayInput) => call("monthly_pay", { input }),
    bahLookup: (zip: string, grade: string, withDependents: boolean) =>
      call("bah_lookup", { zip, grade, withDependents }),
    getPayProfile: () => call("get_pay_profile", none),
    setPayProfile: (json: string) => call("set_pay_profile", { json }),
    getClaimTracker: () => call("get_claim_tracker", none),
    setClaimTracker: (json: string) => call("set_claim_tracker", { json }),
    getSymptomTracker: () => call("get_symptom_tracker", none),
    setSymptomTracker: (json: string) => call("set_symptom_tracker", { json }),
    createSymptomEntry: (entry: NewSymptomEntry) => call("create_symptom_entry", { new: entry }),
    listSymptomEntries: (filter: JournalFilter = {}) => call("list_symptom_entries", { filter }),
    updateSymptomEntry: (id: number, patch: SymptomEntryUpdate) => call("update_symptom_entry", { id, patch }),
    deleteSymptomEntry: (id: number) => call("delete_symptom_entry", { id }),
    createDeadline: (deadline: NewDeadline) => call("create_deadline", { new: deadline }),
    listDeadlines: () => call("list_deadlines", none),
    setDeadlineDone: (id: number, done: boolean) => call("set_deadline_done", { id, done }),
    deleteDeadline: (id: number) => call("delete_deadline", { id }),
    createRecordRequest: (request: NewRecordRequest) => call("create_record_request", { new: request }),
    listRecordRequests: () => call("list_record_requests", none),
    setRecordRequestStatus: (id: number, status: RecordRequestStatus | string, receivedOn?: string | null) =>
      call("set_record_request_status", { id, status, receivedOn }),
    deleteRecordRequest: (id: number) => call("delete_record_request", { id }),
    createAppointment: (appointment: NewAppointment) => call("create_appointment", { new: appointment }),
    listAppointments: (upcoming?: boolean | null, relatedConditionId?: number | null) =>
      call("list_appointments", { upcoming, relatedConditionId }),
    updateAppointment: (id: number, patch: AppointmentUpdate) => call("update_appointment", { id, patch }),
    deleteAppointment: (id: number) => call("delete_appointment", { id }),
    exportAppointmentIcs: (id: number, destPath: string) => call("export_appointment_ics", { id, destPath }),
    // Phone sync
    syncPhoneStart: () => call("sync_phone_start", none),
    syncPhoneConfirm: () => call("sync_phone_confirm", none),
    syncPhoneCancel: () => call("sync_phone_cancel", none),
  };
}

export type Bridge = ReturnType<typeof createBridge>;
