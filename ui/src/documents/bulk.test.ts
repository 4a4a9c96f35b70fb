import { describe, expect, it } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { documentRecord } from "../testSupport";
import { addTagsToDocuments, deleteDocuments, deleteNames, deleteReport, deleteTitle, splitTags, unionTags } from "./bulk";

const doc = (id: number, tags: string[]) => documentRecord(id, `Doc ${id}`, { tags });

describe("tag text", () => {
  it.each([
    ["knee, 2019 ,, appeal ", ["knee", "2019", "appeal"]],
    [" , ", []],
    ["one", ["one"]],
  ])("%j splits to %j", (text, want) => expect(splitTags(text)).toEqual(want));

  it("keeps current tags first and each tag once", () => {
    expect(unionTags(["knee", "va"], ["2019", "knee", "2019"])).toEqual(["knee", "va", "2019"]);
  });
});

describe("bulk tagging", () => {
  it("stops at the first failure: earlier documents stay tagged, later ones are untouched", async () => {
    const stored = new Map([1, 2, 3, 4, 5].map((id) => [id, doc(id, id === 2 ? ["knee"] : [])]));
    const fake = new FakeBackend()
      .answer("get_document", ({ id }) => {
        if (id === 3) throw { kind: "validation", message: "Document not found." };
        return stored.get(id as number);
      })
      .answer("set_document_tags", ({ id, tags }) => {
        stored.get(id as number)!.tags = tags as string[];
        return null;
      });
    const out = await addTagsToDocuments(fake.api, [1, 2, 3, 4, 5], ["knee", "appeal"]);
    expect(out).toEqual({ ok: false, done: 2, message: "Document not found." });
    expect(fake.callsOf("set_document_tags")).toEqual([
      { id: 1, tags: ["knee", "appeal"] },
      { id: 2, tags: ["knee", "appeal"] },
    ]);
    expect(fake.callsOf("get_document").map((a) => a.id)).toEqual([1, 2, 3]);
  });

  it("a failed write stops the run too", async () => {
    const fake = new FakeBackend()
      .answer("get_document", ({ id }) => doc(id as number, []))
      .answer("set_document_tags", ({ id }) => {
        if (id === 2) throw { kind: "database", message: "Database error: disk I/O error" };
        return null;
      });
    expect(await addTagsToDocuments(fake.api, [1, 2, 3], ["x"])).toEqual({ ok: false, done: 1, message: "Database error: disk I/O error" });
    expect(fake.callsOf("get_document")).toHaveLength(2);
  });
});

describe("bulk delete", () => {
  it("goes on past failures and counts them", async () => {
    const fake = new FakeBackend().answer("delete_document", ({ id }) => {
      if (id === 2 || id === 4) throw { kind: "io", message: "File error: busy" };
      return null;
    });
    expect(await deleteDocuments(fake.api, [1, 2, 3, 4])).toEqual({ failed: 2, filesLeft: 0 });
    expect(fake.callsOf("delete_document").map((a) => a.id)).toEqual([1, 2, 3, 4]);
    expect(deleteReport(4, { failed: 2, filesLeft: 0 })).toEqual({ error: "2 of 4 couldn't be deleted.", notice: null });
  });

  it("counts a document deleted with its file left behind as deleted, and says so", async () => {
    const left = "The document was deleted, but its encrypted file couldn't be removed just now.";
    const fake = new FakeBackend().answer("delete_document", ({ id }) => (id === 2 ? left : null));
    const outcome = await deleteDocuments(fake.api, [1, 2, 3]);
    expect(outcome).toEqual({ failed: 0, filesLeft: 1 });
    expect(deleteReport(3, outcome)).toEqual({
      error: null,
      notice: "Deleted 3 documents. 1 encrypted file couldn't be removed just now and will be removed the next time you unlock the vault.",
    });
  });

  it.each([
    [1, "Delete 1 document?", "Deleted 1 document"],
    [3, "Delete 3 documents?", "Deleted 3 documents"],
  ])("words for %i", (n, title, notice) => {
    expect(deleteTitle(n)).toBe(title);
    expect(deleteReport(n, { failed: 0, filesLeft: 0 }).notice).toBe(notice);
  });

  // The question names what goes: every title up to five, else four and how many more.
  const titles = (n: number) => Array.from({ length: n }, (_, i) => `Doc ${i + 1}`);
  it.each([
    [1, ["Doc 1"], 0],
    [5, titles(5), 0],
    [6, titles(4), 2],
    [40, titles(4), 36],
  ])("names %i selected documents", (n, named, more) => expect(deleteNames(titles(n))).toEqual({ named, more }));
});
