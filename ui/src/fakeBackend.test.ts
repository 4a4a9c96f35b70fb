import { describe, expect, it } from "vitest";
import { FakeBackend } from "./fakeBackend";

describe("FakeBackend", () => {
  const argumentCases: [string, string, Record<string, unknown>, string][] = [
    ["missing key", "get_document", {}, "invalid args `id` for command `get_document`: command get_document missing required key id"],
    ["text for an int", "get_document", { id: "7" }, 'invalid args `id` for command `get_document`: invalid type: string "7", expected i64'],
    ["negative u32", "set_auto_lock_minutes", { minutes: -1 }, "invalid args `minutes` for command `set_auto_lock_minutes`: invalid value: integer `-1`, expected u32"],
    ["byte out of range", "ocr_page", { image: [1, 256] }, "invalid args `image` for command `ocr_page`: invalid type: sequence, expected a sequence of u8"],
  ];
  it.each(argumentCases)("refuses a %s with the argument-error text, answer or not", async (_label, cmd, args, text) => {
    const fake = new FakeBackend().answer(cmd, null);
    await expect(fake.invoke(cmd, args)).rejects.toBe(text);
  });

  it("answers only what it was given, and records every call", async () => {
    const fake = new FakeBackend({ app_status: { initialized: true, unlocked: false, dataDir: "/v" } });
    fake.answer("unlock", (args) => (args.password === "right" ? null : Promise.reject({ kind: "wrongPassword", message: "Incorrect master password." })));
    await expect(fake.api.appStatus()).resolves.toEqual({ initialized: true, unlocked: false, dataDir: "/v" });
    await expect(fake.api.unlock("right")).resolves.toBeNull();
    await expect(fake.api.unlock("wrong")).rejects.toEqual({ kind: "wrongPassword", message: "Incorrect master password." });
    await expect(fake.api.lock()).rejects.toMatchObject({ kind: "internal", message: expect.stringContaining("no canned answer for lock") });
    await expect(fake.invoke("Lock")).rejects.toBe("Command Lock not found");
    expect(fake.names()).toEqual(["app_status", "unlock", "unlock", "lock", "Lock"]);
    expect(fake.callsOf("unlock")).toEqual([{ password: "right" }, { password: "wrong" }]);
  });

  it("fails with objects or plain text, holds calls until settled, and delivers events", async () => {
    const fake = new FakeBackend().fail("get_settings", "boom").fail("lock", { kind: "io", message: "No." }).hold("unlock_remembered");
    await expect(fake.api.getSettings()).rejects.toEqual({ kind: "internal", message: "boom" });
    await expect(fake.api.lock()).rejects.toEqual({ kind: "io", message: "No." });
    const held = fake.api.unlockRemembered();
    expect(fake.settle("unlock_remembered", { value: null })).toBe(true);
    await expect(held).resolves.toBeNull();
    const seen: unknown[] = [];
    const stop = await fake.api.listen("open://files", (p) => seen.push(p));
    fake.emit("open://files");
    stop();
    fake.emit("open://files");
    expect(seen).toEqual([null]);
  });
});
