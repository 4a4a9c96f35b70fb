// An in-memory native side for page tests.
//
// FakeBackend answers every command of the contract in bridge.ts the way the
// native side does on the wire: arguments are checked against COMMAND_SPECS
// (a missing or mistyped key is the plain-text argument error, an unknown name is
// "Command <name> not found"), commands that need an open vault are refused with
// kind "locked", values travel as JSON copies, and raw-bytes results arrive as
// Uint8Array. Records are kept in memory with the native side's ids, trimming and
// refusal texts; desktop facilities (text recognition, PDF export, previews,
// sharing, the housing tables, phone sync) answer with small canned values that
// a test can replace with `respond` or make fail with `fail`.

import {
  COMMAND_SPECS,
  DOCUMENT_CATEGORIES,
  type AppointmentUpdate,
  type ArgType,
  type Appointment,
  type BiometryKind,
  type CommandArgs,
  type CommandError,
  type CommandName,
  type CommandResult,
  type Condition,
  type Deadline,
  type Document,
  type EventName,
  type Events,
  type LimbTag,
  type MonthlyPay,
  type NewDocument,
  type PayInput,
  type RatingInput,
  type RecordRequest,
  type SymptomEntry,
} from "./bridge";

type Handlers = { [K in CommandName]: (args: CommandArgs<K>) => CommandResult<K> };
type Override = (args: Record<string, unknown>) => unknown;

function appError(kind: CommandError["kind"], message: string): CommandError {
  return { kind, message };
}
const validation = (message: string) => appError("validation", message);
const LOCKED = (): CommandError => appError("locked", "The vault is locked.");

// --- argument checking, in the native reader's words ---------------------------------

function describeValue(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "string") return `string ${JSON.stringify(v)}`;
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (Array.isArray(v)) return "sequence";
  return "map";
}

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v);

function checkType(type: string, v: unknown): string | null {
  const expect = (ok: boolean, what: string) => (ok ? null : `invalid type: ${describeValue(v)}, expected ${what}`);
  switch (type) {
    case "text":
      return expect(typeof v === "string", "a string");
    case "int":
      return expect(isInt(v), "i64");
    case "u32":
      if (isInt(v) && (v < 0 || v > 0xffffffff)) return `invalid value: integer \`${v}\`, expected u32`;
      return expect(isInt(v), "u32");
    case "f64":
      return expect(typeof v === "number", "f64");
    case "bool":
      return expect(typeof v === "boolean", "a boolean");
    case "[text]":
      return expect(Array.isArray(v) && v.every((x) => typeof x === "string"), "a sequence of strings");
    case "[int]":
      return expect(Array.isArray(v) && v.every(isInt), "a sequence of i64");
    case "bytes":
      return expect(Array.isArray(v) && v.every((x) => isInt(x) && x >= 0 && x <= 255), "a sequence of u8");
    case "record":
      return expect(typeof v === "object" && v !== null && !Array.isArray(v), "a map");
    case "[record]":
      return expect(Array.isArray(v), "a sequence");
    default:
      return null;
  }
}

function argError(cmd: string, key: string, cause: string): string {
  return `invalid args \`${key}\` for command \`${cmd}\`: ${cause}`;
}

function checkArgs(cmd: CommandName, args: Record<string, unknown>): void {
  const spec = COMMAND_SPECS[cmd].args as Record<string, ArgType>;
  for (const [key, declared] of Object.entries(spec)) {
    const optional = declared.endsWith("?");
    const type = optional ? declared.slice(0, -1) : declared;
    const value = args[key];
    if (value === undefined || (value === null && optional)) {
      if (optional) continue;
      throw argError(cmd, key, `command ${cmd} missing required key ${key}`);
    }
    const cause = checkType(type, value);
    if (cause) throw argError(cmd, key, cause);
  }
}

function requireKeys(cmd: string, key: string, record: Record<string, unknown>, required: string[]): void {
  for (const field of required) {
    if (record[field] === undefined) throw argError(cmd, key, `missing field \`${field}\``);
  }
}

// --- built-in compensation rates (whole cents) ----------------------------------------

const RATE_ROWS: Record<number, number[]> = {
  // alone, spouse, childAlone, childSpouse, parentAdd, addlChildU18, addlChildSchool, spouseAa
  30: [55247, 61747, 59647, 66647, 5200, 3200, 10500, 6100],
  40: [79584, 88284, 85384, 94784, 7000, 4300, 14000, 8100],
  50: [113290, 124190, 120590, 132290, 8800, 5400, 17600, 10100],
  60: [143502, 156602, 152302, 166302, 10500, 6500, 21100, 12100],
  70: [180845, 196145, 191045, 207445, 12300, 7600, 24600, 14100],
  80: [210215, 227715, 221915, 240615, 14000, 8700, 28100, 16100],
  90: [236230, 255930, 249430, 270430, 15800, 9800, 31700, 18100],
  100: [393858, 415817, 408543, 431899, 17624, 10911, 35245, 20141],
};
const SMC_LEVELS: [string, number, boolean][] = [
  ["L", 490083, true],
  ["L 1/2", 515400, true],
  ["M", 540855, true],
  ["M 1/2", 578000, true],
  ["N", 615264, true],
  ["N 1/2", 651400, true],
  ["O/P", 687712, false],
  ["R.1", 982688, false],
  ["R.2/T", 1127167, false],
  ["S", 440853, true],
];
const R10 = 18042;
const R20 = 35666;
const SMC_K = 13987;
const RATES_LABEL = "December 1, 2025";
const RATES_DATE = "2025-12-01";

function combineRatings(percents: number[]): number {
  if (percents.length === 0) return 0;
  const sorted = [...percents].sort((a, b) => b - a);
  let c = sorted[0];
  for (const r of sorted.slice(1)) c = c + Math.floor(((100 - c) * r + 50) / 100);
  return Math.min(c, 100);
}

/** The combined rating with the bilateral factor, as the native side computes it. */
export function combinedRating(ratings: RatingInput[]) {
  if (ratings.some((r) => r.percent > 100 || r.percent % 10 !== 0)) {
    throw validation("Ratings must be 0–100 in steps of 10, as the VA issues them.");
  }
  const kept = ratings.filter((r) => r.percent !== 0);
  const has = (limb: LimbTag) => kept.some((r) => r.limb === limb);
  const arms = has("left-arm") && has("right-arm");
  const legs = has("left-leg") && has("right-leg");
  const inGroup = (r: RatingInput) =>
    (arms && (r.limb === "left-arm" || r.limb === "right-arm")) ||
    (legs && (r.limb === "left-leg" || r.limb === "right-leg"));
  const group = kept.filter(inGroup).map((r) => r.percent);
  const others = kept.filter((r) => !inGroup(r)).map((r) => r.percent);
  let list = others;
  let bilateralValue: number | null = null;
  if (group.length >= 2) {
    const v = combineRatings(group);
    bilateralValue = Math.min(Math.floor((11 * v + 5) / 10), 100);
    list = [bilateralValue, ...others];
  }
  const raw = combineRatings(list);
  return {
    combined: Math.min(Math.floor((raw + 5) / 10) * 10, 100),
    raw,
    bilateralApplied: bilateralValue !== null,
    bilateralValue,
  };
}

/** Monthly compensation from the built-in rates, as the native side computes it. */
export function monthlyPay(input: PayInput): MonthlyPay {
  const { combined, spouse, spouseAa, childrenUnder18: u, childrenSchool: s, dependentParents: p, smcK } = input;
  if (combined > 100 || combined % 10 !== 0) throw validation("Combined rating must be 0–100 in steps of 10.");
  if (p > 2) throw validation("Dependent parents can be 0, 1, or 2.");
  if (smcK > 3) throw validation("SMC-K can be awarded 1 to 3 times.");
  if (u > 30 || s > 30) throw validation("Dependent children count is out of range.");
  const level = input.smcLevel ? SMC_LEVELS.find(([code]) => code === input.smcLevel) : undefined;
  if (input.smcLevel && !level) throw validation("Unknown SMC level.");
  let baseCents = 0;
  let baseLabel = "no compensable rating";
  let kAllowed = true;
  let row: number[] | undefined;
  if (level) {
    [, baseCents, kAllowed] = level;
    baseLabel = `SMC-${level[0]} rate`;
    row = RATE_ROWS[100];
  } else if (combined === 10) {
    baseCents = R10;
    baseLabel = "10% basic rate";
  } else if (combined === 20) {
    baseCents = R20;
    baseLabel = "20% basic rate";
  } else if (combined >= 30) {
    row = RATE_ROWS[combined];
    baseCents = row[0];
    baseLabel = `${combined}% basic rate`;
  }
  let dependentsCents = 0;
  if (row) {
    const [alone, withSpouse, childAlone, childSpouse, parentAdd, addU18, addSchool, aa] = row;
    const children = u + s > 0;
    const extraU18 = u > 0 ? u - 1 : 0;
    const extraSchool = u > 0 ? s : s - 1;
    const childExtras = children ? extraU18 * addU18 + extraSchool * addSchool : 0;
    if (spouse) {
      dependentsCents = (children ? childSpouse : withSpouse) - alone + p * parentAdd + (spouseAa ? aa : 0) + childExtras;
    } else {
      dependentsCents = (children ? childAlone - alone : 0) + p * parentAdd + childExtras;
    }
  }
  const smcKCents = kAllowed ? smcK * SMC_K : 0;
  return {
    monthlyCents: baseCents + dependentsCents + smcKCents,
    baseCents,
    baseLabel,
    dependentsCents,
    smcKCents,
    smcKExcluded: smcK > 0 && !kAllowed,
    effective: RATES_LABEL,
  };
}

// --- the fake --------------------------------------------------------------------------

interface StoredDocument extends Omit<Document, "categories" | "tags"> {
  extraCategories: string[];
  tags: string[];
  blob: Uint8Array | null;
  pages: string[] | null; // null: extraction never tried
}

function trimmedOrNull(v: string | null | undefined): string | null {
  return v === undefined || v === null ? null : v;
}

function checkCategory(name: string): void {
  if (!(DOCUMENT_CATEGORIES as readonly string[]).includes(name)) throw validation(`Unknown category: ${name}`);
}

function mimeFor(name: string): string {
  const ext = name.toLowerCase().split(".").pop() ?? "";
  const types: Record<string, string> = {
    pdf: "application/pdf",
    png: "image/png",
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
    txt: "text/plain",
  };
  return types[ext] ?? "application/octet-stream";
}

function baseName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

export interface FakeOptions {
  /** Start with a vault that exists (locked unless `unlocked`). */
  initialized?: boolean;
  unlocked?: boolean;
  password?: string;
  dataDir?: string;
  /** What "biometry_available" answers. */
  biometry?: BiometryKind;
  /** The clock for stored times; whole-second ISO texts ending in "Z". */
  now?: () => Date;
}

export class FakeBackend {
  /** Every call in arrival order, with the arguments as they crossed the wire. */
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  /** Files "on disk" that import and preview read and that exports write. */
  readonly files = new Map<string, Uint8Array>();
  /** Paths revealed in the file manager and the launcher badge, for assertions. */
  readonly revealed: string[] = [];
  badge: number | null = null;
  quitRequested = false;

  initialized: boolean;
  unlocked: boolean;
  dataDir: string | null;
  private sessionDataDir: string | null;
  private password: string;
  private failedAttempts = 0;
  private remembered = false;
  private rememberTouchid = false;
  private biometry: BiometryKind;
  private now: () => Date;
  private settings = { autoLockMinutes: 10, lastBackupAt: null as string | null };
  private meta = new Map<string, string>();
  private openQueue: string[] = [];
  private nextId = new Map<string, number>();
  private documents = new Map<number, StoredDocument>();
  private tagIds = new Map<string, number>();
  private featured: number[] = [];
  private conditions = new Map<number, Condition>();
  private entries = new Map<number, SymptomEntry>();
  private deadlines = new Map<number, Deadline>();
  private requests = new Map<number, RecordRequest>();
  private appointments = new Map<number, Appointment>();
  private overrides = new Map<string, Override>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(options: FakeOptions = {}) {
    this.initialized = options.initialized ?? options.unlocked ?? false;
    this.unlocked = options.unlocked ?? false;
    this.dataDir = this.initialized ? (options.dataDir ?? "/home/user/.local/share/app.tamrick.desktop") : null;
    this.sessionDataDir = this.unlocked ? this.dataDir : null;
    this.password = options.password ?? "correct horse";
    this.biometry = options.biometry ?? null;
    this.now = options.now ?? (() => new Date());
  }

  /** Replaces the answer of one command; the function may throw to fail. */
  respond<K extends CommandName>(cmd: K, fn: (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>) {
    this.overrides.set(cmd, fn as Override);
  }

  /** Makes every call of `cmd` fail with `error` (any value, as the wire would carry it). */
  fail(cmd: CommandName, error: unknown) {
    this.overrides.set(cmd, () => {
      throw error;
    });
  }

  /** Goes back to the built-in behaviour of `cmd`. */
  restore(cmd: CommandName) {
    this.overrides.delete(cmd);
  }

  /** Queues files as if the desktop asked the application to open them, and tells the page. */
  openFiles(paths: string[]) {
    this.openQueue.push(...paths);
    this.emit("open://files", null);
  }

  /** Delivers an event to the page's listeners. */
  emit<E extends EventName>(name: E, payload: Events[E]) {
    for (const handler of [...(this.listeners.get(name) ?? [])]) handler(JSON.parse(JSON.stringify(payload)));
  }

  /** The transport's `listen`, for createBridge. */
  listen = async (name: string, handler: (payload: unknown) => void): Promise<() => void> => {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    const entry = (p: unknown) => handler(p);
    set.add(entry);
    return () => void this.listeners.get(name)?.delete(entry);
  };

  /** The transport's `invoke`, for createBridge. Always settles asynchronously. */
  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    await Promise.resolve();
    const wireArgs = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ cmd, args: wireArgs });
    if (!Object.prototype.hasOwnProperty.call(COMMAND_SPECS, cmd)) throw `Command ${cmd} not found`;
    const name = cmd as CommandName;
    const override = this.overrides.get(name);
    if (!override) checkArgs(name, wireArgs);
    const spec = COMMAND_SPECS[name];
    if (!override && spec.vault === "yes" && !this.unlocked) throw LOCKED();
    if (!override && spec.vault === "folder" && !this.sessionDataDir) throw LOCKED();
    const result = override
      ? await override(wireArgs)
      : (this.handlers[name] as (a: Record<string, unknown>) => unknown)(wireArgs);
    if (result instanceof Uint8Array) return new Uint8Array(result);
    return result === undefined ? null : JSON.parse(JSON.stringify(result));
  };

  /** Names of calls made so far, in order. */
  callNames(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  // --- helpers ---

  private stamp(): string {
    return this.now().toISOString().replace(/\.\d{3}Z$/, "Z");
  }

  private id(table: string): number {
    const next = (this.nextId.get(table) ?? 0) + 1;
    this.nextId.set(table, next);
    return next;
  }

  private requireCondition(id: number | null | undefined): void {
    if (id !== null && id !== undefined && !this.conditions.has(id)) throw validation("Condition not found.");
  }

  private doc(id: number): StoredDocument {
    const d = this.documents.get(id);
    if (!d) throw validation("Document not found.");
    return d;
  }

  private view(d: StoredDocument): Document {
    const { extraCategories, blob: _blob, pages: _pages, tags, ...rest } = d;
    return {
      id: rest.id,
      title: rest.title,
      category: rest.category,
      categories: [rest.category, ...extraCategories],
      fileBlobPath: rest.fileBlobPath,
      originalFilename: rest.originalFilename,
      mimeType: rest.mimeType,
      fileSize: rest.fileSize,
      docDate: rest.docDate,
      addedAt: rest.addedAt,
      notes: rest.notes,
      isFavorite: rest.isFavorite,
      relatedConditionId: rest.relatedConditionId,
      tags: [...tags].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase())),
    };
  }

  private normalizeTags(tags: string[]): string[] {
    const seen = new Set<string>();
    const out: string[] = [];
    for (const t of tags.map((x) => x.trim()).filter(Boolean)) {
      if (seen.has(t.toLowerCase())) continue;
      seen.add(t.toLowerCase());
      out.push(t);
      if (!this.tagIds.has(t)) this.tagIds.set(t, this.id("tags"));
    }
    return out;
  }

  private extraCategories(primary: string, extra: string[] | undefined | null): string[] {
    const wanted = new Set((extra ?? []).filter((c) => c !== primary));
    for (const c of wanted) checkCategory(c);
    return DOCUMENT_CATEGORIES.filter((c) => wanted.has(c));
  }

  private insertDocument(cmd: string, doc: NewDocument, file: { name: string; bytes: Uint8Array } | null): Document {
    requireKeys(cmd, "new", doc as unknown as Record<string, unknown>, ["title", "category"]);
    const title = doc.title.trim();
    if (!title) throw validation("Title is required.");
    checkCategory(doc.category);
    this.requireCondition(doc.relatedConditionId);
    const id = this.id("documents");
    const stored: StoredDocument = {
      id,
      title,
      category: doc.category,
      extraCategories: this.extraCategories(doc.category, doc.extraCategories),
      fileBlobPath: file ? `blobs/${id.toString(16).padStart(32, "0")}.trb` : "",
      originalFilename: file ? file.name : null,
      mimeType: file ? mimeFor(file.name) : null,
      fileSize: file ? file.bytes.length : null,
      docDate: trimmedOrNull(doc.docDate),
      addedAt: this.stamp(),
      notes: trimmedOrNull(doc.notes),
      isFavorite: false,
      relatedConditionId: doc.relatedConditionId ?? null,
      tags: this.normalizeTags(doc.tags ?? []),
      blob: file ? new Uint8Array(file.bytes) : null,
      pages: null,
    };
    this.documents.set(id, stored);
    return this.view(stored);
  }

  private readFile(path: string): Uint8Array {
    const bytes = this.files.get(path);
    if (!bytes) throw appError("io", `File error: ${path}: No such file or directory`);
    return bytes;
  }

  private metaText(key: string): string | null {
    return this.meta.get(key) ?? null;
  }

  private entry(id: number): SymptomEntry {
    const e = this.entries.get(id);
    if (!e) throw validation("Journal entry not found.");
    return e;
  }

  private appointment(id: number): Appointment {
    const a = this.appointments.get(id);
    if (!a) throw validation("Appointment not found.");
    return a;
  }

  // --- the commands ---

  private handlers: Handlers = {
    setup: ({ password, dataDir }) => {
      if ([...password].length < 8) throw appError("weakPassword", "Master password must be at least 8 characters.");
      if (this.initialized) throw appError("alreadyInitialized", "A vault already exists on this machine.");
      this.initialized = true;
      this.unlocked = true;
      this.password = password;
      this.dataDir = dataDir?.trim() ? dataDir.trim() : "/home/user/.local/share/app.tamrick.desktop";
      this.sessionDataDir = this.dataDir;
      this.failedAttempts = 0;
      return null;
    },
    unlock: ({ password }) => {
      if (!this.initialized) throw appError("notInitialized", "No vault exists yet.");
      if (password !== this.password) {
        this.failedAttempts += 1;
        const err: CommandError = appError("wrongPassword", "Incorrect master password.");
        if (this.failedAttempts >= 3) err.retryAfterMs = 1000 * 2 ** (this.failedAttempts - 3);
        throw err;
      }
      this.unlocked = true;
      this.sessionDataDir = this.dataDir;
      this.failedAttempts = 0;
      return null;
    },
    remember_status: () => this.remembered,
    set_remember_signin: ({ password, enabled }) => {
      if (enabled && password !== this.password) throw appError("wrongPassword", "Incorrect master password.");
      this.remembered = enabled;
      if (!enabled) this.rememberTouchid = false;
      return null;
    },
    unlock_remembered: () => {
      if (!this.remembered) throw appError("wrongPassword", "No saved sign-in on this device.");
      this.unlocked = true;
      this.sessionDataDir = this.dataDir;
      return null;
    },
    biometry_available: () => this.biometry,
    get_remember_touchid: () => this.remembered && this.rememberTouchid,
    set_remember_touchid: ({ on }) => {
      this.rememberTouchid = on;
      return null;
    },
    create_backup: ({ destPath }) => {
      this.files.set(destPath, new TextEncoder().encode("backup"));
      this.settings.lastBackupAt = this.stamp();
      return null;
    },
    restore_backup: ({ archivePath }) => {
      this.readFile(archivePath);
      this.unlocked = false;
      this.initialized = true;
      return null;
    },
    verify_backup: ({ archivePath }) => {
      const bytes = this.readFile(archivePath);
      return { ok: true, summary: "The backup is complete and readable.", vaultCreatedAt: null, fileBytes: bytes.length, entryCount: 2, blobCount: 0 };
    },
    get_auto_backup_dir: () => this.metaText("auto_backup_dir"),
    set_auto_backup_dir: ({ dir }) => {
      if (dir?.trim()) this.meta.set("auto_backup_dir", dir.trim());
      else this.meta.delete("auto_backup_dir");
      return null;
    },
    get_auto_backup_status: () => null,
    change_master_password: ({ currentPassword, newPassword }) => {
      if ([...newPassword].length < 8) throw appError("weakPassword", "New password must be at least 8 characters.");
      if (currentPassword !== this.password) throw appError("wrongPassword", "Incorrect master password.");
      this.password = newPassword;
      const safety = `${this.dataDir}/pre-password-change-${this.stamp().replace(/:/g, "-")}.tamrick`;
      this.files.set(safety, new TextEncoder().encode("backup"));
      return safety;
    },
    list_removable_items: ({ exportPaths }) => [
      { id: "vault", label: "Your vault", path: this.dataDir ?? "", bytes: 0, kind: "core" as const, note: "Documents, journal and settings." },
      ...exportPaths.map((p) => ({ id: p, label: baseName(p), path: p, bytes: this.files.get(p)?.length ?? 0, kind: "outside" as const, note: "A copy you exported." })),
    ],
    erase_everything: ({ alsoDelete }) => {
      const deleted = [this.dataDir ?? "vault", ...alsoDelete];
      for (const p of alsoDelete) this.files.delete(p);
      this.initialized = false;
      this.unlocked = false;
      this.dataDir = null;
      this.sessionDataDir = null;
      return { deleted, failed: [], uninstallerStarted: false, uninstallerMissing: false };
    },
    lock: () => {
      this.unlocked = false;
      return null;
    },
    quit_app: () => {
      this.quitRequested = true;
      return null;
    },
    app_status: () => ({ initialized: this.initialized, unlocked: this.unlocked, dataDir: this.dataDir }),
    get_settings: () => ({ ...this.settings }),
    set_auto_lock_minutes: ({ minutes }) => {
      this.settings.autoLockMinutes = Math.min(minutes, 1440);
      return null;
    },
    get_service_periods: () => this.metaText("service_periods"),
    set_service_periods: ({ json }) => {
      this.meta.set("service_periods", json);
      return null;
    },
    reveal_path: ({ path }) => {
      this.revealed.push(path);
      return null;
    },
    set_dock_badge: ({ count }) => {
      this.badge = count ?? null;
      return null;
    },
    take_pending_open_files: () => this.openQueue.splice(0),
    create_document: (a) => this.insertDocument("create_document", a.new, null),
    get_document: ({ id }) => this.view(this.doc(id)),
    update_document: ({ id, patch }) => {
      const d = this.doc(id);
      if (patch.title != null) {
        if (!patch.title.trim()) throw validation("Title is required.");
        d.title = patch.title.trim();
      }
      if (patch.category != null) {
        checkCategory(patch.category);
        d.category = patch.category;
        d.extraCategories = this.extraCategories(d.category, patch.extraCategories ?? d.extraCategories);
      } else if (patch.extraCategories != null) {
        d.extraCategories = this.extraCategories(d.category, patch.extraCategories);
      }
      if (patch.docDate !== undefined) d.docDate = patch.docDate;
      if (patch.notes !== undefined) d.notes = patch.notes;
      if (patch.isFavorite != null) d.isFavorite = patch.isFavorite;
      if (patch.relatedConditionId !== undefined) {
        this.requireCondition(patch.relatedConditionId);
        d.relatedConditionId = patch.relatedConditionId;
      }
      return this.view(d);
    },
    set_document_tags: ({ id, tags }) => {
      const d = this.doc(id);
      d.tags = this.normalizeTags(tags);
      return this.view(d).tags;
    },
    document_count: () => this.documents.size,
    list_documents: ({ filter }) => {
      let docs = [...this.documents.values()];
      if (filter.category != null) docs = docs.filter((d) => d.category === filter.category || d.extraCategories.includes(filter.category!));
      if (filter.tag != null) docs = docs.filter((d) => d.tags.includes(filter.tag!));
      const search = filter.search?.trim().toLowerCase();
      if (search) {
        docs = docs.filter((d) =>
          [d.title, d.notes ?? "", d.originalFilename ?? "", ...d.tags, ...(d.pages ?? [])].some((t) => t.toLowerCase().includes(search)),
        );
      }
      if (filter.favoritesOnly) docs = docs.filter((d) => d.isFavorite);
      if (filter.relatedConditionId != null) docs = docs.filter((d) => d.relatedConditionId === filter.relatedConditionId);
      if (filter.missingText) docs = docs.filter((d) => d.pages === null);
      const sort = filter.sort ?? "addedAt";
      const key = (d: StoredDocument) => (sort === "title" ? d.title.toLowerCase() : sort === "docDate" ? d.docDate ?? "" : `${d.addedAt}|${String(d.id).padStart(12, "0")}`);
      const descending = filter.descending ?? (sort === "addedAt" || sort === "docDate");
      docs.sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0) * (descending ? -1 : 1));
      if (filter.limit != null && filter.limit > 0) docs = docs.slice(0, filter.limit);
      return docs.map((d) => this.view(d));
    },
    list_tags: () =>
      [...this.tagIds.entries()]
        .map(([name, id]) => ({ id, name, count: [...this.documents.values()].filter((d) => d.tags.includes(name)).length }))
        .sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase())),
    category_counts: () =>
      DOCUMENT_CATEGORIES.map((category) => ({
        category,
        count: [...this.documents.values()].filter((d) => d.category === category || d.extraCategories.includes(category)).length,
      })).filter((c) => c.count > 0),
    toggle_featured_document: ({ id }) => {
      this.doc(id);
      if (this.featured.includes(id)) this.featured = this.featured.filter((x) => x !== id);
      else if (this.featured.length < 12) this.featured = [...this.featured, id];
      return [...this.featured];
    },
    list_featured_documents: () => this.featured.filter((id) => this.documents.has(id)).map((id) => this.view(this.doc(id))),
    set_document_text: ({ id, pages }) => {
      this.doc(id).pages = pages.map((p) => p.trim());
      return null;
    },
    document_text_status: ({ id }) => {
      const pages = this.doc(id).pages;
      return { attempted: pages !== null, pages: (pages ?? []).filter(Boolean).length };
    },
    get_document_text: ({ id }) => (this.doc(id).pages ?? []).filter(Boolean),
    ocr_page: () => "",
    condition_mentions: ({ conditionId }) => {
      const name = this.conditions.get(conditionId)?.name;
      if (!name) throw validation("Condition not found.");
      return [...this.documents.values()]
        .map((d) => ({ d, pages: (d.pages ?? []).filter((p) => p.toLowerCase().includes(name.toLowerCase())).length }))
        .filter((m) => m.pages > 0)
        .map(({ d, pages }) => ({ id: d.id, title: d.title, category: d.category, docDate: d.docDate, pages }));
    },
    copy_integrity_flags: () => [],
    import_document: (a) => this.insertDocument("import_document", a.new, { name: baseName(a.srcPath), bytes: this.readFile(a.srcPath) }),
    read_document_blob: ({ id }) => {
      const blob = this.doc(id).blob;
      if (!blob) throw validation("Document has no stored file.");
      return blob;
    },
    read_source_preview: ({ srcPath }) => this.readFile(srcPath),
    export_document: ({ id, destPath }) => {
      const blob = this.doc(id).blob;
      if (!blob) throw validation("Document has no stored file.");
      this.files.set(destPath, new Uint8Array(blob));
      return destPath;
    },
    export_documents: ({ ids, destDir }) =>
      ids.map((id) => {
        const d = this.doc(id);
        const path = `${destDir}/${d.originalFilename ?? d.title}`;
        if (d.blob) this.files.set(path, new Uint8Array(d.blob));
        return path;
      }),
    delete_document: ({ id }) => {
      this.doc(id);
      this.documents.delete(id);
      this.featured = this.featured.filter((x) => x !== id);
      return null;
    },
    quick_look_document: ({ id }) => (this.doc(id), null),
    share_document: ({ id }) => (this.doc(id), null),
    drag_document_out: ({ id }) => (this.doc(id), null),
    export_journal_pdf: ({ destPath }) => {
      this.files.set(destPath, new TextEncoder().encode("%PDF-1.7\n"));
      return null;
    },
    list_conditions: () => [...this.conditions.values()].sort((a, b) => a.name.localeCompare(b.name)),
    create_condition: ({ name, isServiceConnected }) => {
      const trimmed = name.trim();
      if (!trimmed) throw validation("Condition name is required.");
      if ([...this.conditions.values()].some((c) => c.name === trimmed)) throw appError("database", "Database error: UNIQUE constraint failed: conditions.name");
      const c: Condition = { id: this.id("conditions"), name: trimmed, isServiceConnected, vaRating: null, bilateralLimb: null };
      this.conditions.set(c.id, c);
      return c;
    },
    update_condition: ({ id, name, isServiceConnected }) => {
      const c = this.conditions.get(id);
      if (!c) throw validation("Condition not found.");
      if (name != null) {
        if (!name.trim()) throw validation("Condition name is required.");
        const old = c.name;
        c.name = name.trim();
        for (const e of this.entries.values()) if (e.relatedConditionId === id || e.condition === old) e.condition = c.name;
      }
      if (isServiceConnected != null) c.isServiceConnected = isServiceConnected;
      return null;
    },
    delete_condition: ({ id }) => {
      if (!this.conditions.delete(id)) throw validation("Condition not found.");
      for (const rows of [this.documents, this.entries, this.appointments, this.deadlines] as Map<number, { relatedConditionId: number | null }>[]) {
        for (const r of rows.values()) if (r.relatedConditionId === id) r.relatedConditionId = null;
      }
      return null;
    },
    set_condition_rating: ({ id, vaRating, bilateralLimb }) => {
      if (vaRating != null && (vaRating < 0 || vaRating > 100 || vaRating % 10 !== 0)) throw validation("Ratings are 0–100 in steps of 10, as the VA issues them.");
      if (bilateralLimb != null && !["left-arm", "right-arm", "left-leg", "right-leg"].includes(bilateralLimb)) throw validation("Unknown limb tag.");
      const c = this.conditions.get(id);
      if (!c) throw validation("Condition not found.");
      c.vaRating = vaRating ?? null;
      c.bilateralLimb = bilateralLimb ?? null;
      return null;
    },
    combined_rating: ({ ratings }) => combinedRating(ratings),
    get_rates_status: () => ({ source: "builtin" as const, effectiveLabel: RATES_LABEL, effectiveDate: RATES_DATE }),
    apply_rates_pack: () => ({ applied: false, effectiveLabel: RATES_LABEL, effectiveDate: RATES_DATE }),
    monthly_pay: ({ input }) => {
      requireKeys("monthly_pay", "input", input as unknown as Record<string, unknown>, ["combined", "spouse", "spouseAa", "childrenUnder18", "childrenSchool", "dependentParents", "smcK"]);
      return monthlyPay(input);
    },
    bah_lookup: ({ zip, grade, withDependents }) => {
      const z = zip.trim();
      if (!/^\d{5}$/.test(z)) throw validation("Enter a 5-digit ZIP code.");
      if (z !== "20001") throw validation("That ZIP code isn't in the DoD BAH tables.");
      if (!["E-1", "E-5", "O-3"].includes(grade)) throw validation("Unknown pay grade.");
      return { mha: "DC053", mhaName: "WASHINGTON, DC METRO AREA", grade, withDependents, monthlyCents: withDependents ? 350000 : 300000, effective: "January 1, 2026" };
    },
    get_pay_profile: () => this.metaText("pay_profile"),
    set_pay_profile: ({ json }) => (this.meta.set("pay_profile", json), null),
    get_claim_tracker: () => this.metaText("claim_tracker"),
    set_claim_tracker: ({ json }) => (this.meta.set("claim_tracker", json), null),
    get_symptom_tracker: () => this.metaText("symptom_tracker"),
    set_symptom_tracker: ({ json }) => (this.meta.set("symptom_tracker", json), null),
    create_symptom_entry: (a) => {
      const n = a.new;
      requireKeys("create_symptom_entry", "new", n as unknown as Record<string, unknown>, ["entryDate", "description"]);
      if (!n.description.trim()) throw validation("Description is required.");
      if (n.severity != null && (n.severity < 1 || n.severity > 10)) throw validation("Severity must be between 1 and 10.");
      this.requireCondition(n.relatedConditionId);
      const linked = n.relatedConditionId != null ? this.conditions.get(n.relatedConditionId)!.name : null;
      const e: SymptomEntry = {
        id: this.id("symptom_entries"),
        entryDate: n.entryDate,
        createdAt: this.stamp(),
        editedAt: null,
        condition: linked ?? n.condition ?? null,
        relatedConditionId: n.relatedConditionId ?? null,
        severity: n.severity ?? null,
        description: n.description.trim(),
        impact: n.impact ?? null,
        durationHours: n.durationHours ?? null,
      };
      this.entries.set(e.id, e);
      return e;
    },
    list_symptom_entries: ({ filter }) =>
      [...this.entries.values()]
        .filter((e) => filter.condition == null || e.condition === filter.condition)
        .filter((e) => filter.relatedConditionId == null || e.relatedConditionId === filter.relatedConditionId)
        .filter((e) => filter.from == null || e.entryDate >= filter.from)
        .filter((e) => filter.to == null || e.entryDate <= filter.to)
        .sort((a, b) => (a.entryDate === b.entryDate ? b.id - a.id : a.entryDate < b.entryDate ? 1 : -1)),
    update_symptom_entry: ({ id, patch }) => {
      const e = this.entry(id);
      if (patch.description != null && !patch.description.trim()) throw validation("Description is required.");
      if (patch.severity != null && (patch.severity < 1 || patch.severity > 10)) throw validation("Severity must be between 1 and 10.");
      if (patch.relatedConditionId != null) this.requireCondition(patch.relatedConditionId);
      if (patch.entryDate != null) e.entryDate = patch.entryDate;
      if (patch.description != null) e.description = patch.description.trim();
      if (patch.condition !== undefined) e.condition = patch.condition;
      if (patch.relatedConditionId !== undefined) e.relatedConditionId = patch.relatedConditionId;
      if (patch.severity !== undefined) e.severity = patch.severity;
      if (patch.impact !== undefined) e.impact = patch.impact;
      if (patch.durationHours !== undefined) e.durationHours = patch.durationHours;
      e.editedAt = this.stamp();
      return e;
    },
    delete_symptom_entry: ({ id }) => (this.entry(id), this.entries.delete(id), null),
    create_deadline: (a) => {
      const n = a.new;
      requireKeys("create_deadline", "new", n as unknown as Record<string, unknown>, ["title", "dueDate"]);
      if (!n.title.trim()) throw validation("Title is required.");
      this.requireCondition(n.relatedConditionId);
      const d: Deadline = {
        id: this.id("deadlines"),
        title: n.title.trim(),
        dueDate: n.dueDate,
        source: n.source ?? null,
        relatedConditionId: n.relatedConditionId ?? null,
        done: false,
        createdAt: this.stamp(),
        kind: n.kind ?? "filed",
      };
      this.deadlines.set(d.id, d);
      return d;
    },
    list_deadlines: () => [...this.deadlines.values()].sort((a, b) => (a.dueDate === b.dueDate ? a.id - b.id : a.dueDate < b.dueDate ? -1 : 1)),
    set_deadline_done: ({ id, done }) => {
      const d = this.deadlines.get(id);
      if (!d) throw validation("Deadline not found.");
      d.done = done;
      return null;
    },
    delete_deadline: ({ id }) => {
      if (!this.deadlines.delete(id)) throw validation("Deadline not found.");
      return null;
    },
    create_record_request: (a) => {
      const n = a.new;
      requireKeys("create_record_request", "new", n as unknown as Record<string, unknown>, ["what", "source", "requestedOn"]);
      const r: RecordRequest = {
        id: this.id("record_requests"),
        what: n.what.trim(),
        source: n.source.trim(),
        requestedOn: n.requestedOn.trim(),
        reference: n.reference ?? null,
        status: "waiting",
        receivedOn: null,
        notes: n.notes ?? null,
        createdAt: this.stamp(),
      };
      this.requests.set(r.id, r);
      return r;
    },
    list_record_requests: () => [...this.requests.values()].sort((a, b) => (a.requestedOn === b.requestedOn ? b.id - a.id : a.requestedOn < b.requestedOn ? 1 : -1)),
    set_record_request_status: ({ id, status, receivedOn }) => {
      if (!["waiting", "received", "partial", "denied"].includes(status)) throw validation("Unknown request status.");
      const r = this.requests.get(id);
      if (!r) throw validation("Request not found.");
      r.status = status;
      r.receivedOn = status === "received" || status === "partial" ? (receivedOn ?? null) : null;
      return null;
    },
    delete_record_request: ({ id }) => {
      if (!this.requests.delete(id)) throw validation("Request not found.");
      return null;
    },
    create_appointment: (a) => {
      const n = a.new;
      requireKeys("create_appointment", "new", n as unknown as Record<string, unknown>, ["title", "scheduledAt"]);
      if (!n.title.trim()) throw validation("Title is required.");
      this.requireCondition(n.relatedConditionId);
      const appt: Appointment = {
        id: this.id("appointments"),
        title: n.title.trim(),
        apptType: n.apptType ?? null,
        location: n.location ?? null,
        scheduledAt: n.scheduledAt,
        notesBefore: n.notesBefore ?? null,
        notesAfter: n.notesAfter ?? null,
        relatedConditionId: n.relatedConditionId ?? null,
      };
      this.appointments.set(appt.id, appt);
      return appt;
    },
    list_appointments: ({ upcoming, relatedConditionId }) => {
      const now = this.now().toISOString();
      return [...this.appointments.values()]
        .filter((a) => !upcoming || a.scheduledAt >= now)
        .filter((a) => relatedConditionId == null || a.relatedConditionId === relatedConditionId)
        .sort((a, b) => (a.scheduledAt < b.scheduledAt ? -1 : a.scheduledAt > b.scheduledAt ? 1 : a.id - b.id));
    },
    update_appointment: ({ id, patch }) => {
      const a = this.appointment(id);
      const p: AppointmentUpdate = patch;
      if (p.title != null) {
        if (!p.title.trim()) throw validation("Title is required.");
        a.title = p.title.trim();
      }
      if (p.scheduledAt != null) a.scheduledAt = p.scheduledAt;
      if (p.apptType !== undefined) a.apptType = p.apptType;
      if (p.location !== undefined) a.location = p.location;
      if (p.notesBefore !== undefined) a.notesBefore = p.notesBefore;
      if (p.notesAfter !== undefined) a.notesAfter = p.notesAfter;
      if (p.relatedConditionId !== undefined) {
        this.requireCondition(p.relatedConditionId);
        a.relatedConditionId = p.relatedConditionId;
      }
      return a;
    },
    delete_appointment: ({ id }) => {
      if (!this.appointments.delete(id)) throw validation("Appointment not found.");
      return null;
    },
    export_appointment_ics: ({ id, destPath }) => {
      const a = this.appointment(id);
      this.files.set(destPath, new TextEncoder().encode(`BEGIN:VCALENDAR\r\nSUMMARY:${a.title}\r\nEND:VCALENDAR\r\n`));
      return null;
    },
    sync_phone_start: () => ({ qrSvg: "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", host: "127.0.0.1", port: 0 }),
    sync_phone_confirm: () => {
      if (!this.unlocked) throw LOCKED();
      throw appError("io", "No phone is waiting to pair.");
    },
    sync_phone_cancel: () => null,
  };
}
