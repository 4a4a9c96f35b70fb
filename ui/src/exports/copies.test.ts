import { describe, expect, it } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { filedDocument as doc } from "../testSupport";
import { exportCopiesByCategory, exportFolderName, handoffFolderName, joinFolder } from "./copies";

describe("copies by category", () => {
  it("writes each category's documents with a file into its own sanitized folder, in sorted order", async () => {
    const fake = new FakeBackend().answer("export_documents", (args) => (args.ids as number[]).map((id) => `${args.destDir}/${id}.pdf`));
    const docs = [doc(1, "VA Decision Letters"), doc(2, "DD-214 / Separation Docs"), doc(3, "Buddy/Lay Statements", false), doc(4, ".."), doc(5, "DD-214 / Separation Docs"), doc(6, "Buddy/Lay Statements")];
    expect(await exportCopiesByCategory(fake.api, docs, "/out/Export")).toBe(5);
    expect(fake.callsOf("export_documents")).toEqual([
      { ids: [4], destDir: "/out/Export/Documents/Uncategorized" },
      { ids: [6], destDir: "/out/Export/Documents/Buddy-Lay Statements" },
      { ids: [2, 5], destDir: "/out/Export/Documents/DD-214 - Separation Docs" },
      { ids: [1], destDir: "/out/Export/Documents/VA Decision Letters" },
    ]);
  });

  it("skips a category without files and raises a failed copy", async () => {
    const fake = new FakeBackend().fail("export_documents", { kind: "io", message: "File error: No space left on device" });
    await expect(exportCopiesByCategory(fake.api, [doc(1, "Other", false)], "/out")).resolves.toBe(0);
    await expect(exportCopiesByCategory(fake.api, [doc(1, "Other")], "/out")).rejects.toMatchObject({ message: "File error: No space left on device" });
  });
});

describe("folder names", () => {
  const t = new Date(2026, 2, 9, 7, 5, 3);
  it("stamp exports to the second and handoff packets to the day", () => {
    expect(exportFolderName(t)).toBe("Larkspindle Export 2026-03-09 07-05-03");
    expect(handoffFolderName(t)).toBe("Larkspindle Handoff 2026-03-09");
    expect(handoffFolderName(new Date(2026, 2, 9, 23, 59))).toBe(handoffFolderName(t));
    expect(joinFolder("/", "x")).toBe("/x");
    expect(joinFolder("/home/vet", "x")).toBe("/home/vet/x");
  });
});
