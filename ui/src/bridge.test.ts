import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it, vi } from "vitest";
import { COMMAND_NAMES, COMMAND_SPECS, createBridge, normalizeCommandError, OCR_CANCELLED_MESSAGE, type Bridge } from "./bridge";

describe("normalizeCommandError", () => {
  const cases: [string, unknown, unknown][] = [
    ["error object kept as is", { kind: "validation", message: "Title is required." }, { kind: "validation", message: "Title is required." }],
    [
      "retryAfterMs survives",
      { kind: "wrongPassword", message: "Incorrect master password.", retryAfterMs: 1000 },
      { kind: "wrongPassword", message: "Incorrect master password.", retryAfterMs: 1000 },
    ],
    [
      "argument error text",
      "invalid args `id` for command `get_document`: invalid type: string \"7\", expected i64",
      { kind: "internal", message: "invalid args `id` for command `get_document`: invalid type: string \"7\", expected i64" },
    ],
    ["unknown command text", "Command Lock not found", { kind: "internal", message: "Command Lock not found" }],
    ["undefined", undefined, { kind: "internal", message: "undefined" }],
    ["null", null, { kind: "internal", message: "null" }],
    ["number", 42, { kind: "internal", message: "42" }],
    ["script error", new TypeError("Failed to fetch"), { kind: "internal", message: "TypeError: Failed to fetch" }],
    ["message not text", { kind: "io", message: 5 }, { kind: "internal", message: "[object Object]" }],
    ["kind missing", { message: "x" }, { kind: "internal", message: "[object Object]" }],
    ["empty text", "", { kind: "internal", message: "" }],
  ];
  it.each(cases)("%s", (_label, input, expected) => {
    expect(normalizeCommandError(input)).toEqual(expected);
  });

  it("returns the same object, not a copy", () => {
    const err = { kind: "locked", message: "The vault is locked." };
    expect(normalizeCommandError(err)).toBe(err);
  });
});

describe("the command contract", () => {
  // The native table is the other half of the contract: names, vault rules and
  // modes must agree command for command. A file command runs on a worker of
  // its own but answers the page as any other waited-for command does.
  const tablePath = fileURLToPath(new URL("../../src/shell/command_table.cpp", import.meta.url));
  const native = [...readFileSync(tablePath, "utf8").matchAll(/\b(sync_cmd|file_cmd|async_cmd)\("([A-Za-z_]+)"(?:,\s*([A-Za-z:]+))?/g)].map(
    ([, kind, name, vault]) => ({
      name,
      mode: kind === "async_cmd" ? "async" : "sync",
      vault:
        kind === "async_cmd" || vault === "No" || vault === "VaultPolicy::None"
          ? "no"
          : vault === "Yes" || vault === "VaultPolicy::Open"
            ? "yes"
            : vault === "VaultPolicy::Folder"
              ? "folder"
              : vault === "VaultPolicy::Own"
                ? "own"
                : `? ${vault}`,
    }),
  );

  it("names the same commands as the native table, in the same order", () => {
    expect(native.length).toBeGreaterThan(0);
    expect(COMMAND_NAMES).toEqual(native.map((c) => c.name));
  });

  it("agrees with the native table on vault rules and modes", () => {
    const ours = COMMAND_NAMES.map((name) => ({ name, mode: COMMAND_SPECS[name].mode, vault: COMMAND_SPECS[name].vault }));
    expect(ours).toEqual(native);
  });
});

describe("createBridge", () => {
  function recording() {
    const calls: { cmd: string; args: Record<string, unknown> | Uint8Array }[] = [];
    const bridge = createBridge(async (cmd, args) => {
      calls.push({ cmd, args: args instanceof Uint8Array ? args.slice() : JSON.parse(JSON.stringify(args)) });
      return null;
    });
    return { bridge, calls };
  }

  it("has one wrapper per command, sending exactly the command's keys", async () => {
    const { bridge, calls } = recording();
    const wrappers = Object.entries(bridge).filter(([name]) => !["call", "listen", "desktop"].includes(name));
    for (const [name, fn] of wrappers) {
      // ocrPage's second argument is an abort signal, not a command argument.
      const args = name === "ocrPage" ? [new Uint8Array([1])] : [1, 1, 1, 1, 1, 1, 1, 1];
      await (fn as (...a: unknown[]) => Promise<unknown>)(...args);
    }
    expect(calls.map((c) => c.cmd).sort()).toEqual([...COMMAND_NAMES].sort());
    for (const { cmd, args } of calls) {
      if (COMMAND_SPECS[cmd as keyof typeof COMMAND_SPECS].body) continue; // its one argument is the body
      expect(Object.keys(args).sort(), cmd).toEqual(Object.keys(COMMAND_SPECS[cmd as keyof typeof COMMAND_SPECS].args).sort());
    }
  });

  it("leaves absent optional arguments off the wire", async () => {
    const { bridge, calls } = recording();
    await bridge.setup("correct horse");
    await bridge.listAppointments(true);
    expect(calls).toEqual([
      { cmd: "setup", args: { password: "correct horse" } },
      { cmd: "list_appointments", args: { upcoming: true } },
    ]);
  });

  it("sends a page image as the raw body and other bytes as arrays of integers", async () => {
    const { bridge, calls } = recording();
    await bridge.ocrPage(new Uint8Array([0, 127, 255]));
    await bridge.applyRatesPack(new Uint8Array([123, 125]), [1, 2]);
    expect(calls[0].args).toEqual(new Uint8Array([0, 127, 255]));
    expect(COMMAND_SPECS.ocr_page.body).toBe("image");
    expect(calls[1].args).toEqual({ json: [123, 125], sig: [1, 2] });
  });

  it("hands back the save dialog's answer as the window gave it", async () => {
    // The window adds the extension (and asks before replacing); the page adds nothing.
    const answering = (path: string | null) => createBridge(async () => path).desktop;
    const ics = { title: "Export appointment (.ics)", defaultPath: "cp-exam.ics", filters: [{ name: "Calendar", extensions: ["ics"] }] };
    await expect(answering("/home/v/cp-exam.ics").saveDialog(ics)).resolves.toBe("/home/v/cp-exam.ics");
    await expect(answering("file:///home/v/caf%E9.ics").saveDialog(ics)).resolves.toBe("file:///home/v/caf%E9.ics");
    await expect(answering(null).saveDialog(ics)).resolves.toBeNull();
  });

  it("sends at most two page images at once; an aborted page is never sent, or its answer is dropped", async () => {
    const sent: { image: number; answer: (text: string) => void }[] = [];
    const bridge = createBridge(
      (_cmd, args) => new Promise((resolve) => sent.push({ image: (args as Uint8Array)[0], answer: resolve })),
    );
    const cancelled = { kind: "internal", message: OCR_CANCELLED_MESSAGE };
    const waitingGone = new AbortController();
    const underWayGone = new AbortController();
    const first = bridge.ocrPage(new Uint8Array([1]), underWayGone.signal);
    const second = bridge.ocrPage(new Uint8Array([2]));
    const third = bridge.ocrPage(new Uint8Array([3]), waitingGone.signal);
    const fourth = bridge.ocrPage(new Uint8Array([4]));
    await Promise.resolve();
    expect(sent.map((s) => s.image)).toEqual([1, 2]);

    waitingGone.abort();
    await expect(third).rejects.toEqual(cancelled);
    underWayGone.abort();
    await expect(first).rejects.toEqual(cancelled);
    // The page under way still holds its turn until the native side answers.
    expect(sent.map((s) => s.image)).toEqual([1, 2]);
    sent[1].answer("two");
    await expect(second).resolves.toBe("two");
    await vi.waitFor(() => expect(sent.map((s) => s.image)).toEqual([1, 2, 4]));
    sent[2].answer("four");
    await expect(fourth).resolves.toBe("four");
    sent[0].answer("dropped");
    await expect(bridge.ocrPage(new Uint8Array([5]), AbortSignal.abort())).rejects.toEqual(cancelled);
    expect(sent).toHaveLength(3);
  });

  it("rejects with a normalized error", async () => {
    const failing = (value: unknown): Bridge =>
      createBridge(async () => {
        throw value;
      });
    await expect(failing("Command x not found").appStatus()).rejects.toEqual({ kind: "internal", message: "Command x not found" });
    await expect(failing({ kind: "locked", message: "The vault is locked." }).listConditions()).rejects.toEqual({
      kind: "locked",
      message: "The vault is locked.",
    });
  });
});
