// Export folders and the handoff packet with the real native side: a selection
// of parts exported into one new folder (copies filed by category, the saved
// exports list, "Show in folder"), then a handoff packet of chosen documents.
// The test server has no window to print from, so the PDFs are reported as not
// written while the copies are; the real window's PDF export is tested in
// tests/frame/window. Accessibility scans of both dialogs in both themes.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { useLoopback } from "./harness.mjs";
import { answerFramework, MIN_WINDOW, reloadInTheme, seriousViolations, shot } from "./shots.mjs";

const lark = useLoopback();
const PASSWORD = "Export-Folder-Password-5";


async function openMain(folder) {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  await answerFramework(page, "plugin:dialog|open", () => folder);
  await page.goto(`${lark.base}/`);
  await page.getByRole("heading", { name: "Dashboard" }).waitFor();
  return page;
}


const ok = async (cmd, args) => {
  const r = await lark.call(cmd, args);
  assert.equal(r.outcome, "ok", `${cmd}: ${JSON.stringify(r.value)}`);
  return r.value;
};

describe("exports", () => {
  it("exports the ticked parts into one new folder and remembers it", async () => {
    await ok("setup", { password: PASSWORD });
    const sources = join(lark.scratch, "sources");
    mkdirSync(sources);
    for (const [name, title, category] of [
      ["dd214.pdf", "DD-214 Member 4", "DD-214 / Separation Docs"],
      ["buddy.txt", "Statement from Sgt. Ruiz", "Buddy/Lay Statements"],
      ["buddy2.txt", "Statement from my wife", "Buddy/Lay Statements"],
    ]) {
      writeFileSync(join(sources, name), `${title}\n`);
      await ok("import_document", { srcPath: join(sources, name), new: { title, category } });
    }
    await ok("create_document", { new: { title: "Rating decision (paper only)", category: "VA Decision Letters" } });

    const out = join(lark.scratch, "out");
    mkdirSync(out);
    const page = await openMain(`${out}/`);
    for (const theme of ["dark", "light"]) {
      await reloadInTheme(page, theme);
      await page.getByRole("button", { name: "Export files" }).click();
      await page.getByRole("dialog", { name: "Export files" }).waitFor();
      assert.deepEqual(await seriousViolations(page), [], `export dialog, ${theme} theme`);
      await shot(page, `export-form-${theme}`);
    }
    const dialog = page.getByRole("dialog", { name: "Export files" });
    await dialog.getByRole("checkbox", { name: /Symptom journal \(PDF\)/ }).check();
    await dialog.getByLabel("Your name (optional)").fill("Jordan Avery");
    await dialog.getByRole("button", { name: "Choose folder & export" }).click();
    const ready = page.getByRole("dialog", { name: "Export ready" });
    await ready.waitFor();
    await ready.getByText("3 document copies, filed by category.").waitFor();
    await shot(page, "export-ready");

    const [folder] = readdirSync(out);
    assert.match(folder, /^Larkspindle Export \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}$/);
    assert.deepEqual(readdirSync(join(out, folder, "Documents")).sort(), ["Buddy-Lay Statements", "DD-214 - Separation Docs"]);
    assert.equal(readdirSync(join(out, folder, "Documents", "Buddy-Lay Statements")).length, 2);
    assert.equal(await page.evaluate(() => localStorage.getItem("tamrick.claimantName")), "Jordan Avery");
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem("larkspindle.savedExports")));
    assert.equal(saved.length, 1);
    assert.equal(saved[0].path, join(out, folder));
    assert.deepEqual(saved[0].items, ["Documents", "Claim file summary", "Symptom journal"]);
    assert.equal(saved[0].fileCount, 3);

    // The saved exports list, and the erase dialog offers the folder.
    await ready.getByRole("button", { name: "Done" }).click();
    await page.getByRole("button", { name: "Export files" }).click();
    await page.getByRole("button", { name: "Saved exports (1)" }).click();
    const list = page.getByRole("dialog", { name: "Saved exports" });
    await list.getByText(join(out, folder)).waitFor();
    assert.deepEqual(await seriousViolations(page), [], "saved exports");
    await shot(page, "export-saved");
    await list.getByRole("button", { name: "Close" }).last().click();
    const items = await ok("list_removable_items", { exportPaths: [join(out, folder)] });
    assert.ok(items.some((i) => i.kind === "outside" && i.path === join(out, folder)));
    await page.close();
  });

  it("builds a handoff packet of the chosen documents", async () => {
    const out = join(lark.scratch, "handoff");
    mkdirSync(out);
    const page = await openMain(out);
    const dialog = page.getByRole("dialog", { name: "Prepare a VSO handoff packet" });
    for (const theme of ["dark", "light"]) {
      await reloadInTheme(page, theme);
      await page.keyboard.press("Control+k");
      await page.getByRole("combobox", { name: "Go to a section, or search your documents" }).pressSequentially("handoff");
      await page.keyboard.press("Enter");
      await dialog.getByText("(4 of 4)").waitFor();
      assert.deepEqual(await seriousViolations(page), [], `handoff dialog, ${theme} theme`);
      await shot(page, `handoff-${theme}`);
    }
    await dialog.getByRole("checkbox", { name: "Statement from my wife" }).uncheck();
    await dialog.getByText("(3 of 4)").waitFor();
    await dialog.getByRole("button", { name: "Choose folder & generate" }).click();
    const ready = page.getByRole("dialog", { name: "Handoff packet ready" });
    await ready.waitFor();
    await ready.getByText(/Documents folder: 2 copies, filed by category\. \(1 vault entry has no attached file; listed in the summary only\.\)/).waitFor();
    await shot(page, "handoff-ready");
    const [folder] = readdirSync(out);
    assert.match(folder, /^Larkspindle Handoff \d{4}-\d{2}-\d{2}$/);
    assert.deepEqual(readdirSync(join(out, folder, "Documents", "Buddy-Lay Statements")).length, 1);
    // A packet is not a saved export.
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem("larkspindle.savedExports")));
    assert.equal(saved.length, 1);
    await page.close();
  });
});
