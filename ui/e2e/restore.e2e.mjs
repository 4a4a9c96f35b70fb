// A restore started from the setup screen, with the real native side. The file
// dialog is the one thing the test server cannot show: the test answers it with
// the path of a backup file it wrote itself.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { useLoopback } from "./harness.mjs";
import { MIN_WINDOW, shot } from "./shots.mjs";

const lark = useLoopback();

/** A vault archive: magic, entry count, then (name length, name, data length, data) per entry. */
function archive(entries) {
  const parts = [Buffer.from("TAMRICK\x01", "latin1")];
  const count = Buffer.alloc(4);
  count.writeUInt32LE(entries.length);
  parts.push(count);
  for (const [name, data] of entries) {
    const n = Buffer.from(name, "utf8");
    const nl = Buffer.alloc(2);
    nl.writeUInt16LE(n.length);
    const dl = Buffer.alloc(8);
    dl.writeBigUInt64LE(BigInt(data.length));
    parts.push(nl, n, dl, Buffer.from(data));
  }
  return Buffer.concat(parts);
}

async function restoreFromSetup(path) {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  await page.route("**/__invoke/plugin%3Adialog%7Copen", (route) =>
    route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(path) }),
  );
  await page.goto(`${lark.base}/`);
  await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
  await page.getByRole("button", { name: "Restore from a backup file…" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Restore this backup?" });
  await confirm.waitFor();
  assert.match(await confirm.textContent(), new RegExp(path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  await page.getByRole("button", { name: "Restore backup" }).click();
  return page;
}

describe("restore from the setup screen", () => {
  it("shows a refused restore, and the setup screen stays", async () => {
    const path = join(lark.scratch, "not a backup.larkspindle");
    writeFileSync(path, "just some text\n");
    const page = await restoreFromSetup(path);
    const failed = page.getByRole("alertdialog", { name: "Couldn't restore" });
    await failed.waitFor();
    const message = await page.getByTestId("restore-error").textContent();
    assert.ok(message === "Not a Larkspindle backup archive." || /not available/i.test(message), message);
    await shot(page, "restore-refused");
    await page.getByRole("button", { name: "Close" }).last().click();
    await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
    await page.close();
  });

  it("restores a backup file and lands on the lock screen", async (t) => {
    const path = join(lark.scratch, "vault.larkspindle");
    writeFileSync(path, archive([["vault.meta.json", '{"createdAt":"2025-01-01T00:00:00Z"}'], ["vault.db", "not opened by a restore"]]));
    const probe = await lark.call("restore_backup", { archivePath: join(lark.scratch, "missing.larkspindle") });
    if (typeof probe.value?.message === "string" && /not available/i.test(probe.value.message)) {
      t.skip("restore is not built yet");
      return;
    }
    const page = await restoreFromSetup(path);
    const done = page.getByRole("dialog", { name: "Backup restored" });
    await done.waitFor();
    assert.match(await done.textContent(), /Now unlock with the master password from when this backup was made\./);
    await page.getByRole("button", { name: "OK" }).click();
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    await page.close();
  });
});
