// A canned native side for component tests.
//
// FakeBackend answers only what a test gives it: `answer(cmd, value)` (or a
// function of the arguments) and `fail(cmd, error)`. It computes nothing: every
// figure, rule and record comes from the test, the way the page gets them from
// the native side. What it does keep from the wire is the contract: arguments are
// checked against COMMAND_SPECS (a missing or mistyped key is the plain-text
// argument error), an unknown name is "Command <name> not found", values travel
// as JSON copies, and a command without an answer fails loudly so that a test
// never passes on a call it did not expect. Every call is recorded, and events
// can be sent to the page with `emit`.

import { COMMAND_SPECS, createBridge, type ArgType, type CommandError, type CommandName, type CommandResult } from "./bridge";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

function describeValue(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "string") return `string ${JSON.stringify(v)}`;
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (Array.isArray(v)) return "sequence";
  return "map";
}

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v);

function typeMismatch(type: string, v: unknown): string | null {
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
      return expect(v instanceof Uint8Array || (Array.isArray(v) && v.every((x) => isInt(x) && x >= 0 && x <= 255)), "a sequence of u8");
    case "record":
      return expect(typeof v === "object" && v !== null && !Array.isArray(v), "a map");
    case "[record]":
      return expect(Array.isArray(v), "a sequence");
    default:
      return null;
  }
}

/** The argument error of a call, in the native reader's words, or null. */
export function argumentError(cmd: CommandName, args: Record<string, unknown>): string | null {
  const spec = COMMAND_SPECS[cmd].args as Record<string, ArgType>;
  for (const [key, declared] of Object.entries(spec)) {
    const optional = declared.endsWith("?");
    const type = optional ? declared.slice(0, -1) : declared;
    const value = args[key];
    if (value === undefined || (value === null && optional)) {
      if (optional) continue;
      return `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
    }
    const cause = typeMismatch(type, value);
    if (cause) return `invalid args \`${key}\` for command \`${cmd}\`: ${cause}`;
  }
  return null;
}

/** A JSON copy, as the wire makes; bytes stay bytes. */
const copy = <T>(v: T): T => {
  if (v === undefined) return v;
  if (v instanceof Uint8Array) return v.slice() as T;
  return JSON.parse(JSON.stringify(v)) as T;
};

export class FakeBackend {
  readonly calls: RecordedCall[] = [];
  private answers = new Map<string, { ok: boolean; value: Answer }>();
  private pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** The typed bridge over this backend, as the screens receive it. */
  readonly api = createBridge(
    (cmd, args) => this.invoke(cmd, args),
    (name, handler) => this.listen(name, handler),
  );

  constructor(answers: Partial<{ [K in CommandName]: CommandResult<K> }> & Record<string, unknown> = {}) {
    for (const [cmd, value] of Object.entries(answers)) this.answer(cmd, value);
  }

  /** Answers `cmd` with `value` (or with what the function makes of the arguments). */
  answer<K extends CommandName>(cmd: K, value: CommandResult<K> | ((args: Record<string, unknown>) => CommandResult<K>)): this;
  answer(cmd: string, value: Answer): this;
  answer(cmd: string, value: Answer): this {
    this.answers.set(cmd, { ok: true, value });
    return this;
  }

  /** Makes `cmd` fail with `error` (an error object, or plain text like an argument error). */
  fail(cmd: string, error: CommandError | string | ((args: Record<string, unknown>) => unknown)): this {
    this.answers.set(cmd, { ok: false, value: error });
    return this;
  }

  /** Makes `cmd` wait until the test settles it with `settle`. */
  hold(cmd: string): this {
    this.answers.set(cmd, { ok: true, value: HOLD });
    return this;
  }

  /** Settles the oldest held call of `cmd`; false when none is waiting. */
  settle(cmd: string, outcome: { value?: unknown; error?: unknown }): boolean {
    const queue = this.pending.get(cmd);
    const next = queue?.shift();
    if (!next) return false;
    if ("error" in outcome) next.reject(copy(outcome.error));
    else next.resolve(copy(outcome.value ?? null));
    return true;
  }

  /** The recorded arguments of every call of `cmd`, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** The command names called so far, in order. */
  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  /** Sends a native event to the page's listeners. */
  emit(name: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(name) ?? [])]) handler(copy(payload));
  }

  /** How many listeners the page holds for `name`. */
  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  invoke = (cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<unknown> => {
    // Raw bytes stand for the one argument the command takes as its body; a
    // command without one reads them as an object with no keys.
    const body = cmd in COMMAND_SPECS ? COMMAND_SPECS[cmd as CommandName].body : undefined;
    const sent: Record<string, unknown> = args instanceof Uint8Array ? (body ? { [body]: args.slice() } : {}) : (copy(args) ?? {});
    this.calls.push({ cmd, args: sent });
    const known = cmd in COMMAND_SPECS;
    const bad = known ? argumentError(cmd as CommandName, sent) : null;
    const entry = this.answers.get(cmd);
    if (!bad && known && entry?.value === HOLD) {
      // Registered at once, so that a test can settle it right after the call.
      return new Promise((resolve, reject) => {
        const queue = this.pending.get(cmd) ?? [];
        queue.push({ resolve, reject });
        this.pending.set(cmd, queue);
      });
    }
    return (async () => {
      await Promise.resolve();
      if (!known && !cmd.startsWith("plugin:")) throw `Command ${cmd} not found`;
      if (bad) throw bad;
      if (!entry) throw new Error(`FakeBackend: no canned answer for ${cmd}`);
      if (entry.value === HOLD) {
        return new Promise((resolve, reject) => {
          const queue = this.pending.get(cmd) ?? [];
          queue.push({ resolve, reject });
          this.pending.set(cmd, queue);
        });
      }
      const value = typeof entry.value === "function" ? (entry.value as (a: Record<string, unknown>) => unknown)(sent) : entry.value;
      if (!entry.ok) throw copy(value);
      return copy(await value);
    })();
  };

  listen = async (name: string, handler: (payload: unknown) => void): Promise<() => void> => {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    const entry = (p: unknown) => handler(p);
    set.add(entry);
    return () => {
      this.listeners.get(name)?.delete(entry);
    };
  };
}

const HOLD = Symbol("hold");
