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

/** Calls one command by name with its argument object, or with raw bytes as the body. */
export async function invoke(cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<unknown> {
  const boot = bootstrap();
  if (!boot) throw NO_BRIDGE_MESSAGE;
  const raw = args instanceof Uint8Array;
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
