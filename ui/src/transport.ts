// The page's only knowledge of the wire to the native side.
//
// `invoke` sends one command call and settles exactly once: the arguments go as
// a JSON object, or (for a command whose one argument is a byte string) as the
// raw bytes of the body. It resolves with the command's JSON value (or a Uint8Array for a raw-bytes answer) and rejects with
// the error value exactly as the native side sent it (a JSON string for argument
// errors and unknown names, the error object for failures of a command body).
// `listen` registers a handler for a named event that the window delivers through
// window.__larkEvent. `capabilities` tells what the desktop offers.

/** What the window or the test server defines before any page script runs. */
export interface LarkCapabilities {
  menuEvents: boolean;
  launcherBadge: boolean;
  preview: boolean;
  share: boolean;
  dragOut: boolean;
  sizedPdfCapture: boolean;
  biometrics: "fingerprint" | null;
  titleBarInset: boolean;
  platform: string;
}

export interface LarkBootstrap {
  base: string;
  key: string;
  capabilities: Partial<LarkCapabilities>;
}

declare global {
  interface Window {
    __LARK__?: LarkBootstrap;
    __larkEvent?: (name: string, payload: unknown) => void;
  }
}

/** The rejection text when the page runs without its native side. */
export const NO_BRIDGE_MESSAGE = "The connection to Larkspindle's native side is missing.";

const DEFAULT_CAPABILITIES: LarkCapabilities = {
  menuEvents: false,
  launcherBadge: false,
  preview: false,
  share: false,
  dragOut: false,
  sizedPdfCapture: false,
  biometrics: null,
  titleBarInset: false,
  platform: "linux",
};

function bootstrap(): LarkBootstrap | undefined {
  return typeof window === "undefined" ? undefined : window.__LARK__;
}

/** The desktop's capabilities; every flag is off when nothing was provided. */
export function capabilities(): LarkCapabilities {
  return { ...DEFAULT_CAPABILITIES, ...(bootstrap()?.capabilities ?? {}) };
}

async function readJson(res: Response): Promise<unknown> {
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** The arguments of a command that carry a password. */
export const SECRET_ARGS: Readonly<Record<string, readonly string[]>> = {
  setup: ["password"],
  unlock: ["password"],
  set_remember_signin: ["password"],
  change_master_password: ["currentPassword", "newPassword"],
};

/** The framework call that gives out a one-use key for sealing a password. */
export const SEAL_KEY_CALL = "plugin:secrets|seal_key";

function base64(bytes: ArrayBuffer | Uint8Array): string {
  let text = "";
  for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
  return btoa(text);
}

/**
 * The arguments with each password sealed for the window alone: the window
 * gives out a one-use public key (P-256); a key pair made here agrees a key
 * with it (ECDH), whose SHA-256 is the AES-256-GCM key of the password. What
 * the web engine keeps of the call in the window's memory then cannot be read
 * once the window has forgotten its key. Where no key is given (the test
 * server) the arguments go as they are.
 */
async function sealSecrets(cmd: string, args: Record<string, unknown>): Promise<Record<string, unknown>> {
  const names = (SECRET_ARGS[cmd] ?? []).filter((k) => typeof args[k] === "string");
  const subtle = globalThis.crypto?.subtle;
  if (names.length === 0 || !subtle) return args;
  let given: unknown;
  try {
    given = await invoke(SEAL_KEY_CALL);
  } catch {
    return args;
  }
  const offer = given as { id?: unknown; key?: unknown } | null;
  if (!offer || typeof offer.id !== "number" || typeof offer.key !== "string") return args;
  const point = Uint8Array.from(atob(offer.key), (c) => c.charCodeAt(0));
  const theirs = await subtle.importKey("raw", point, { name: "ECDH", namedCurve: "P-256" }, false, []);
  const mine = await subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
  const shared = await subtle.deriveBits({ name: "ECDH", public: theirs }, mine.privateKey, 256);
  const aes = await subtle.importKey("raw", await subtle.digest("SHA-256", shared), "AES-GCM", false, ["encrypt"]);
  const key = base64(await subtle.exportKey("raw", mine.publicKey));
  const out = { ...args };
  for (const name of names) {
    const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
    const sealed = await subtle.encrypt({ name: "AES-GCM", iv }, aes, new TextEncoder().encode(args[name] as string));
    out[name] = { id: offer.id, key, iv: base64(iv), sealed: base64(sealed) };
  }
  return out;
}

/** Calls one command by name with its argument object, or with raw bytes as the body. */
export async function invoke(cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<unknown> {
  const boot = bootstrap();
  if (!boot) throw NO_BRIDGE_MESSAGE;
  const raw = args instanceof Uint8Array;
  if (!raw && cmd in SECRET_ARGS) args = await sealSecrets(cmd, args as Record<string, unknown>);
  const res = await fetch(`${boot.base}/__invoke/${encodeURIComponent(cmd)}`, {
    method: "POST",
    headers: { "X-Lark-Key": boot.key, "Content-Type": raw ? "application/octet-stream" : "application/json" },
    body: raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args),
  });
  if (res.status !== 200) {
    // A refused key or origin answers 403 with a JSON string; anything else is
    // reported by its status line.
    const value = await readJson(res);
    throw typeof value === "string" && value !== "" ? value : `HTTP ${res.status}`;
  }
  const outcome = res.headers.get("X-Lark-Outcome");
  const type = res.headers.get("Content-Type") ?? "";
  if (outcome === "ok" && type.startsWith("application/octet-stream")) {
    return new Uint8Array(await res.arrayBuffer());
  }
  const value = await readJson(res);
  if (outcome === "ok") return value;
  if (outcome === "error") throw value;
  throw `Unexpected reply to ${cmd}.`;
}

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

function deliver(name: string, payload: unknown): void {
  let value = payload;
  if (typeof value === "string") {
    // The window may pass the payload as JSON text.
    try {
      value = JSON.parse(value);
    } catch {
      /* keep the text */
    }
  }
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(value);
    } catch (e) {
      console.error(`Listener for ${name} failed`, e);
    }
  }
}

if (typeof window !== "undefined") window.__larkEvent = deliver;

/** Registers a handler for a named event; resolves to the function that removes it. */
export async function listen(name: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const entry: Handler = (p) => handler(p);
  set.add(entry);
  return () => {
    listeners.get(name)?.delete(entry);
  };
}
