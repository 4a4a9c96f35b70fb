// The document drawer and the page's text extraction with the real native side:
// a two-page PDF is previewed through pdf.js (its worker and standard fonts
// served from the page files), edited, tagged and exported through the save
// dialog; its pages are read by the native text recognition and found by the
// header search; the searchable-text offer reads a scanned picture. Scans and
// screenshots in both themes at the window's minimum size.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { textPdf } from "./fixtures.mjs";
import { useLoopback } from "./harness.mjs";
import { openMainWindow, reloadInTheme, seriousViolations, shot } from "./shots.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";
const SCAN = fileURLToPath(new URL("../../tests/documents/data/ocr_page.png", import.meta.url));

const openMain = () => openMainWindow(lark);

async function setTheme(page, theme) {
  await reloadInTheme(page, theme);
}

/** Opens a document in the drawer through the header search. */
async function openFromSearch(page, query, title) {
  const search = page.getByRole("combobox", { name: "Search documents" });
  await search.fill("");
  await search.pressSequentially(query);
  await page.getByRole("option", { name: new RegExp(title) }).click();
  const drawer = page.getByRole("dialog", { name: title });
  await drawer.waitFor();
  return drawer;
}

/** Answers the next save dialogs with `path`, as a person choosing it would. */
async function answerSaveDialog(page, path) {
  await page.route("**/__invoke/plugin%3Adialog%7Csave", (route) =>
    route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(path) }),
  );
}

let pdfId;

describe("document drawer", () => {
  it("starts with a vault holding a two-page PDF", async () => {
    assert.equal((await lark.call("setup", { password: PASSWORD })).outcome, "ok");
    const src = join(lark.scratch, "knee-exam.pdf");
    writeFileSync(src, textPdf([["Knee examination report", "Range of motion limited"], ["Tinnitus noted bilaterally", "Hearing exam advised"]]));
    const made = await lark.call("import_document", { srcPath: src, new: { title: "Knee exam", category: "VA Medical Records" } });
    assert.equal(made.outcome, "ok", JSON.stringify(made.value));
    pdfId = made.value.id;
  });

  it("previews the PDF, saves edits and tags, and exports a copy", async () => {
    const page = await openMain();
    const warnings = [];
    page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
    const drawer = await openFromSearch(page, "knee", "Knee exam");
    // Both pages drawn by pdf.js into the preview.
    await drawer.getByRole("img", { name: "First pages of Knee exam" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"] canvas').length === 2);
    const [w, h] = await drawer.locator("canvas").first().evaluate((c) => [c.width, c.height]);
    assert.ok(w > 0 && Math.abs(h / w - 792 / 612) < 0.01, `page canvas ${w}x${h}`);
    const inked = await drawer.locator("canvas").nth(1).evaluate((c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 128) dark++;
      return dark;
    });
    assert.ok(inked > 100, "the second page shows its text (standard fonts loaded)");
    assert.deepEqual(warnings.filter((w) => /worker/i.test(w)), [], "pdf.js renders in its own worker");
    assert.match(await drawer.textContent(), /knee-exam\.pdf · \d+ B/);

    await drawer.getByLabel("Title").fill("Knee exam 2021");
    await drawer.getByRole("button", { name: /Private Medical Records/ }).click();
    await drawer.getByLabel("Tags").fill("knee, c&p , ");
    await drawer.getByLabel("Notes").fill("Left knee, from the C&P exam.");
    await drawer.getByRole("button", { name: "Save changes" }).click();
    // The main window reads the saved document again: the drawer takes its new title.
    const saved = page.getByRole("dialog", { name: "Knee exam 2021" });
    await saved.waitFor();
    await saved.getByRole("button", { name: "Save changes" }).waitFor({ state: "detached" });
    const stored = (await lark.call("get_document", { id: pdfId })).value;
    assert.equal(stored.title, "Knee exam 2021");
    assert.deepEqual(stored.categories, ["VA Medical Records", "Private Medical Records"]);
    assert.deepEqual([...stored.tags].sort(), ["c&p", "knee"]);
    assert.equal(stored.notes, "Left knee, from the C&P exam.");

    // The save dialog answers the name with its extension (the window adds
    // one the user left out, asking before it replaces a file).
    const dest = join(lark.scratch, "exported-knee.pdf");
    await answerSaveDialog(page, dest);
    const open = page.getByRole("dialog", { name: "Knee exam 2021" });
    await open.getByRole("button", { name: "Export copy" }).click();
    await open.getByText(`Exported to ${dest}`).waitFor();
    assert.deepEqual(readFileSync(dest), readFileSync(join(lark.scratch, "knee-exam.pdf")));

    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      const again = await openFromSearch(page, "knee", "Knee exam 2021");
      await page.waitForFunction(() => document.querySelectorAll('[role="dialog"] canvas').length === 2);
      await again.getByText("Not text-searchable yet").waitFor();
      assert.deepEqual(await seriousViolations(page), [], `drawer, ${theme} theme`);
      await shot(page, `drawer-${theme}`);
      await again.getByText(/^Added /).scrollIntoViewIfNeeded();
      await shot(page, `drawer-fields-${theme}`);
      await page.keyboard.press("Escape");
    }
    await setTheme(page, "light");
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("extracts the PDF's text through the worker and the recogniser, then finds it", async () => {
    const page = await openMain();
    const drawer = await openFromSearch(page, "knee", "Knee exam 2021");
    await drawer.getByRole("button", { name: "Extract text" }).click();
    await drawer.getByText("Text extracted from 2 pages.").waitFor();
    await drawer.getByText("Searchable text: 2 pages").waitFor();
    await drawer.getByRole("button", { name: "Re-extract" }).waitFor();
    const pages = (await lark.call("get_document_text", { id: pdfId })).value;
    assert.equal(pages.length, 2);
    assert.match(pages[1].toLowerCase(), /tinnitus/);
    await shot(page, "drawer-extracted");
    await page.keyboard.press("Escape");
    // The header search now finds the document by a word on its second page.
    const search = page.getByRole("combobox", { name: "Search documents" });
    await search.fill("");
    await search.pressSequentially("tinnitus");
    await page.getByRole("option", { name: /Knee exam 2021/ }).waitFor();
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it("offers to make a scanned picture searchable and reads it", async () => {
    const src = join(lark.scratch, "scan.png");
    copyFileSync(SCAN, src);
    const made = await lark.call("import_document", { srcPath: src, new: { title: "Scanned page", category: "Other" } });
    assert.equal(made.outcome, "ok", JSON.stringify(made.value));
    const page = await openMain();
    await page.getByText("1 document isn't text-searchable yet.").waitFor();
    await shot(page, "text-offer");
    await page.getByRole("button", { name: "Make searchable" }).click();
    await page.getByText("Done. 1 document is now searchable.").waitFor();
    await shot(page, "text-offer-done");
    assert.deepEqual((await lark.call("list_documents", { filter: { missingText: true } })).value, []);
    const text = (await lark.call("get_document_text", { id: made.value.id })).value.join(" ").toLowerCase();
    assert.match(text, /veteran/);
    await page.close();
  });

  it("deletes a document after asking", async () => {
    const page = await openMain();
    const drawer = await openFromSearch(page, "scanned", "Scanned page");
    await drawer.getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete document?" });
    await confirm.getByRole("button", { name: "Delete" }).click();
    await drawer.waitFor({ state: "detached" });
    assert.equal((await lark.call("document_count", {})).value, 1);
    await page.close();
  });

  it("drops the offer when an import's background reading stores its text, without a reload", async () => {
    const page = await openMain();
    // The recogniser's answers wait for the test once the import is on its way,
    // so the offer is seen before the background reading ends.
    let holding = false;
    let release;
    const released = new Promise((r) => (release = r));
    await page.route("**/__invoke/ocr_page", async (route) => {
      if (holding) await released;
      await route.continue();
    });
    await page.evaluate(() => (window.__sameLoad = true));
    const src = join(lark.scratch, "letter scan.png");
    copyFileSync(SCAN, src);
    await page.evaluate((p) => window.__larkEvent("drag://drop", { paths: [p] }), src);
    const dialog = page.getByRole("dialog", { name: "Import document" });
    await dialog.getByText("letter scan.png").waitFor();
    holding = true;
    await dialog.getByRole("button", { name: "Import", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    // While it is being read the banner says so (nothing to offer).
    const offer = page.getByText("Reading 1 document so it can be searched…");
    await offer.waitFor();
    assert.equal(await page.getByRole("button", { name: "Make searchable" }).count(), 0);
    release();
    await offer.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__sameLoad), true, "the page was not reloaded");
    assert.deepEqual((await lark.call("list_documents", { filter: { missingText: true } })).value, []);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it("never recognises again a document that has its text by the time the run reaches it", async () => {
    const ids = [];
    for (const title of ["Scan one", "Scan two"]) {
      const src = join(lark.scratch, `${title}.png`);
      copyFileSync(SCAN, src);
      const made = await lark.call("import_document", { srcPath: src, new: { title, category: "Other" } });
      assert.equal(made.outcome, "ok", JSON.stringify(made.value));
      ids.push(made.value.id);
    }
    const page = await openMain();
    await page.getByText("2 documents aren't text-searchable yet.").waitFor();
    // The first one is read elsewhere while the offer still lists it.
    assert.equal((await lark.call("set_document_text", { id: ids[0], pages: ["Read elsewhere"] })).outcome, "ok");
    let recognised = 0;
    page.on("request", (r) => r.url().endsWith("/__invoke/ocr_page") && recognised++);
    await page.getByRole("button", { name: "Make searchable" }).click();
    await page.getByText("Done. 2 documents are now searchable.").waitFor();
    assert.equal(recognised, 1, "only the document without text is recognised");
    assert.deepEqual((await lark.call("get_document_text", { id: ids[0] })).value, ["Read elsewhere"]);
    assert.match((await lark.call("get_document_text", { id: ids[1] })).value.join(" ").toLowerCase(), /veteran/);
    await page.close();
  });

  it("gives the keyboard's place to the next row of the table after a delete from the drawer", async () => {
    for (const title of ["Focus note A", "Focus note B", "Focus note C"]) {
      assert.equal((await lark.call("create_document", { new: { title, category: "Other" } })).outcome, "ok");
    }
    // Light: B goes and C takes its place; dark: A goes and C (now after it) takes its place.
    for (const [theme, gone, next] of [
      ["light", "Focus note B", "Focus note C"],
      ["dark", "Focus note A", "Focus note C"],
    ]) {
      const page = await openMain();
      await setTheme(page, theme);
      const table = page.getByTestId("documents-table");
      await table.getByRole("button", { name: "Title", exact: true }).click();
      const title = table.getByRole("button", { name: gone, exact: true });
      await title.focus();
      await page.keyboard.press("Enter");
      const drawer = page.getByRole("dialog", { name: gone });
      await drawer.waitFor();
      await drawer.getByRole("button", { name: "Delete", exact: true }).focus();
      await page.keyboard.press("Enter");
      const confirm = page.getByRole("alertdialog", { name: "Delete document?" });
      await confirm.waitFor();
      // "Cancel" has the focus first; Tab reaches "Delete".
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await drawer.waitFor({ state: "detached" });
      await title.waitFor({ state: "detached" });
      await page.waitForFunction((want) => {
        const el = document.activeElement;
        return el instanceof HTMLElement && el.dataset.focusKey?.startsWith("doc-") && el.textContent === want;
      }, next);
      assert.deepEqual(await seriousViolations(page), [], `after the delete, ${theme} theme`);
      await shot(page, `drawer-delete-focus-${theme}`, { fullPage: false });
      assert.deepEqual(page.problems, []);
      await page.close();
    }
  });

  it("gives the keyboard's place to the control after a featured tile that a delete took away", async () => {
    const made = await lark.call("create_document", { new: { title: "Pinned note", category: "Other" } });
    assert.equal((await lark.call("toggle_featured_document", { id: made.value.id })).outcome, "ok");
    const page = await openMain();
    const tile = page.locator('[data-card="featured"]').getByRole("button", { name: /^Pinned note/ });
    await tile.focus();
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("dialog", { name: "Pinned note" });
    await drawer.getByRole("button", { name: "Delete", exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("alertdialog", { name: "Delete document?" }).waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await drawer.waitFor({ state: "detached" });
    await tile.waitFor({ state: "detached" });
    // Not the page's top: a control of the page that is still there.
    await page.waitForFunction(() => {
      const el = document.activeElement;
      return el !== null && el !== document.body && el.isConnected && el.closest("main") !== null;
    });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
