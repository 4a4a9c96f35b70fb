import { describe, expect, it } from "vitest";
import { createBridge, type RatingInput } from "./bridge";
import { FakeBackend, combinedRating, monthlyPay } from "./fakeBackend";

function setup(options?: ConstructorParameters<typeof FakeBackend>[0]) {
  const fake = new FakeBackend(options);
  return { fake, api: createBridge(fake.invoke, fake.listen) };
}

describe("FakeBackend on the wire", () => {
  const argumentCases: [string, string, Record<string, unknown>, string][] = [
    ["missing key", "get_document", {}, "invalid args `id` for command `get_document`: command get_document missing required key id"],
    ["text for an int", "get_document", { id: "7" }, 'invalid args `id` for command `get_document`: invalid type: string "7", expected i64'],
    ["negative u32", "set_auto_lock_minutes", { minutes: -1 }, "invalid args `minutes` for command `set_auto_lock_minutes`: invalid value: integer `-1`, expected u32"],
    ["fraction for an int", "delete_deadline", { id: 1.5 }, "invalid args `id` for command `delete_deadline`: invalid type: floating point `1.5`, expected i64"],
    ["byte out of range", "ocr_page", { image: [1, 256] }, "invalid args `image` for command `ocr_page`: invalid type: sequence, expected a sequence of u8"],
    ["record missing a field", "create_deadline", { new: { title: "Appeal" } }, "invalid args `new` for command `create_deadline`: missing field `dueDate`"],
  ];
  it.each(argumentCases)("refuses a %s with the argument-error text", async (_label, cmd, args, text) => {
    const { fake } = setup({ unlocked: true });
    await expect(fake.invoke(cmd, args)).rejects.toBe(text);
  });

  it("checks arguments before the vault", async () => {
    const { fake } = setup();
    await expect(fake.invoke("get_document", { id: "7" })).rejects.toMatch(/^invalid args `id`/);
    await expect(fake.invoke("get_document", { id: 7 })).rejects.toEqual({ kind: "locked", message: "The vault is locked." });
  });

  it("matches names exactly and accepts extra keys and absent optionals", async () => {
    const { fake } = setup({ unlocked: true });
    await expect(fake.invoke("Lock")).rejects.toBe("Command Lock not found");
    await fake.invoke("create_condition", { name: "Tinnitus", isServiceConnected: true, extra: 1 });
    await expect(fake.invoke("update_condition", { id: 1 })).resolves.toBeNull();
  });

  it("works without a vault only where the table says so", async () => {
    const { api } = setup();
    await expect(api.combinedRating([{ percent: 50 }, { percent: 30 }])).resolves.toMatchObject({ combined: 70 });
    await expect(api.getAutoBackupStatus()).rejects.toMatchObject({ kind: "locked" });
    await expect(api.listDocuments()).rejects.toEqual({ kind: "locked", message: "The vault is locked." });
  });

  it("walks through setup, lock and unlock with the native refusals", async () => {
    const { api } = setup();
    await expect(api.appStatus()).resolves.toEqual({ initialized: false, unlocked: false, dataDir: null });
    await expect(api.unlock("whatever1")).rejects.toEqual({ kind: "notInitialized", message: "No vault exists yet." });
    await expect(api.setup("seven77")).rejects.toMatchObject({ kind: "weakPassword" });
    await api.setup("éééééééé", " /srv/vault ");
    await expect(api.appStatus()).resolves.toEqual({ initialized: true, unlocked: true, dataDir: "/srv/vault" });
    await expect(api.setup("another password")).rejects.toMatchObject({ kind: "alreadyInitialized" });
    await api.lock();
    const wrong = [];
    for (let i = 0; i < 3; i++) wrong.push(await api.unlock("nope nope").catch((e) => e));
    expect(wrong.map((e) => e.retryAfterMs)).toEqual([undefined, undefined, 1000]);
    await api.unlock("éééééééé");
    await expect(api.getSettings()).resolves.toEqual({ autoLockMinutes: 10, lastBackupAt: null });
  });

  it("keeps documents with their tags, categories and featured list", async () => {
    const { api, fake } = setup({ unlocked: true });
    fake.files.set("/home/user/scan.pdf", new Uint8Array([37, 80, 68, 70]));
    const a = await api.importDocument("/home/user/scan.pdf", {
      title: "  DD-214  ",
      category: "DD-214 / Separation Docs",
      extraCategories: ["Other", "Financial", "DD-214 / Separation Docs"],
      tags: ["lab", "Lab", "army"],
    });
    expect(a).toMatchObject({
      title: "DD-214",
      categories: ["DD-214 / Separation Docs", "Financial", "Other"],
      tags: ["army", "lab"],
      originalFilename: "scan.pdf",
      mimeType: "application/pdf",
      fileSize: 4,
    });
    const b = await api.createDocument({ title: "Letter", category: "Claim Correspondence" });
    await expect(api.createDocument({ title: " ", category: "Other" })).rejects.toEqual({ kind: "validation", message: "Title is required." });
    await expect(api.createDocument({ title: "x", category: "other" })).rejects.toEqual({ kind: "validation", message: "Unknown category: other" });
    expect((await api.listDocuments({ category: "Financial" })).map((d) => d.id)).toEqual([a.id]);
    expect((await api.listDocuments({ tag: "army" })).map((d) => d.id)).toEqual([a.id]);
    expect((await api.listDocuments({ sort: "title" })).map((d) => d.title)).toEqual(["DD-214", "Letter"]);
    expect([...(await api.readDocumentBlob(a.id))]).toEqual([37, 80, 68, 70]);
    await expect(api.readDocumentBlob(b.id)).rejects.toEqual({ kind: "validation", message: "Document has no stored file." });
    await expect(api.toggleFeaturedDocument(b.id)).resolves.toEqual([b.id]);
    await api.deleteDocument(b.id);
    await expect(api.listFeaturedDocuments()).resolves.toEqual([]);
    await expect(api.getDocument(b.id)).rejects.toEqual({ kind: "validation", message: "Document not found." });
    await expect(api.updateDocument(a.id, { notes: "kept", docDate: null })).resolves.toMatchObject({ notes: "kept", docDate: null });
  });

  it("queues opened files and tells the page", async () => {
    const { api, fake } = setup({ unlocked: true });
    const heard: unknown[] = [];
    const stop = await api.listen("open://files", (p) => heard.push(p));
    fake.openFiles(["/a.pdf"]);
    fake.openFiles(["/b.pdf", "/a.pdf"]);
    stop();
    fake.openFiles(["/c.pdf"]);
    expect(heard).toEqual([null, null]);
    await expect(api.takePendingOpenFiles()).resolves.toEqual(["/a.pdf", "/b.pdf", "/a.pdf", "/c.pdf"]);
    await expect(api.takePendingOpenFiles()).resolves.toEqual([]);
  });

  it("lets a test script an answer or a failure", async () => {
    const { api, fake } = setup();
    fake.respond("app_status", () => ({ initialized: true, unlocked: false, dataDir: "/x" }));
    await expect(api.appStatus()).resolves.toEqual({ initialized: true, unlocked: false, dataDir: "/x" });
    fake.fail("app_status", "invalid args `x` for command `app_status`: boom");
    await expect(api.appStatus()).rejects.toEqual({ kind: "internal", message: "invalid args `x` for command `app_status`: boom" });
    fake.restore("app_status");
    await expect(api.appStatus()).resolves.toMatchObject({ dataDir: null });
    expect(fake.callNames()).toEqual(["app_status", "app_status", "app_status"]);
  });

  it("hands out copies, never its own records", async () => {
    const { api } = setup({ unlocked: true });
    const c = await api.createCondition("Knee", false);
    c.name = "changed";
    await expect(api.listConditions()).resolves.toMatchObject([{ name: "Knee" }]);
  });
});

describe("figures the fake computes like the native side", () => {
  const L = (percent: number, limb?: RatingInput["limb"]): RatingInput => ({ percent, limb });
  const combinedCases: [RatingInput[], number, number, number | null][] = [
    [[], 0, 0, null],
    [[L(0), L(0)], 0, 0, null],
    [[L(50), L(30)], 70, 65, null],
    [[L(40), L(10)], 50, 46, null],
    [[L(70), L(30), L(20)], 80, 83, null],
    [[L(100), L(50)], 100, 100, null],
    [[L(30, "left-arm"), L(20, "right-arm"), L(10)], 50, 53, 48],
    [[L(10, "left-arm"), L(10, "right-arm"), L(20, "left-leg"), L(20, "right-leg")], 50, 53, 53],
    [[L(50, "left-leg"), L(50, "right-leg"), L(30, "left-arm")], 90, 88, 83],
    [[L(30, "left-arm"), L(20, "left-arm")], 40, 44, null],
    [[L(40, "left-leg"), L(0, "right-leg")], 40, 40, null],
    [[L(60, "left-arm"), L(60, "right-arm"), L(60, "left-leg"), L(60, "right-leg")], 100, 100, 100],
  ];
  it.each(combinedCases)("combined rating of %j", (ratings, combined, raw, bilateralValue) => {
    expect(combinedRating(ratings)).toEqual({ combined, raw, bilateralApplied: bilateralValue !== null, bilateralValue });
  });

  it.each([25, 110])("refuses a rating of %i", (percent) => {
    expect(() => combinedRating([L(10), L(percent)])).toThrow(
      expect.objectContaining({ message: "Ratings must be 0–100 in steps of 10, as the VA issues them." }),
    );
  });

  const base = { combined: 0, spouse: false, spouseAa: false, childrenUnder18: 0, childrenSchool: 0, dependentParents: 0, smcK: 0 };
  const payCases: [string, Partial<typeof base> & { smcLevel?: string | null }, Partial<ReturnType<typeof monthlyPay>>][] = [
    ["70 %, spouse, one child", { combined: 70, spouse: true, childrenUnder18: 1 }, { baseCents: 180845, dependentsCents: 26600, monthlyCents: 207445, baseLabel: "70% basic rate" }],
    [
      "100 %, spouse A&A, 3+1 children, 2 parents, 1 SMC-K",
      { combined: 100, spouse: true, spouseAa: true, childrenUnder18: 3, childrenSchool: 1, dependentParents: 2, smcK: 1 },
      { baseCents: 393858, dependentsCents: 431899 - 393858 + 20141 + 2 * 17624 + 2 * 10911 + 35245, smcKCents: 13987 },
    ],
    ["30 %, one parent", { combined: 30, dependentParents: 1 }, { dependentsCents: 5200 }],
    ["30 %, two in school", { combined: 30, childrenSchool: 2 }, { dependentsCents: 14900 }],
    ["20 % with family", { combined: 20, spouse: true, childrenUnder18: 2 }, { baseCents: 35666, dependentsCents: 0 }],
    ["0 % with SMC-K", { smcK: 1 }, { baseCents: 0, baseLabel: "no compensable rating", smcKCents: 13987, monthlyCents: 13987 }],
    ["R.1 with SMC-K", { smcLevel: "R.1", smcK: 2 }, { baseCents: 982688, baseLabel: "SMC-R.1 rate", smcKCents: 0, smcKExcluded: true }],
    ["L with spouse", { smcLevel: "L", spouse: true, smcK: 3 }, { dependentsCents: 21959, smcKCents: 41961 }],
    ["empty SMC level", { combined: 10, smcLevel: "" }, { baseLabel: "10% basic rate" }],
  ];
  it.each(payCases)("monthly pay: %s", (_label, input, expected) => {
    expect(monthlyPay({ ...base, ...input })).toMatchObject(expected);
  });

  const payRefusals: [Partial<typeof base> & { smcLevel?: string }, string][] = [
    [{ combined: 35, smcLevel: "L" }, "Combined rating must be 0–100 in steps of 10."],
    [{ dependentParents: 3, smcK: 4 }, "Dependent parents can be 0, 1, or 2."],
    [{ smcK: 4, childrenUnder18: 31 }, "SMC-K can be awarded 1 to 3 times."],
    [{ childrenSchool: 31 }, "Dependent children count is out of range."],
    [{ smcLevel: "l" }, "Unknown SMC level."],
    [{ smcLevel: "L1/2" }, "Unknown SMC level."],
  ];
  it.each(payRefusals)("monthly pay refuses %j", (input, message) => {
    expect(() => monthlyPay({ ...base, ...input })).toThrow(expect.objectContaining({ kind: "validation", message }));
  });
});
