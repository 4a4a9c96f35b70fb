// The symptom journal and the appointments with the real native side: entries
// written, edited and filtered with the keyboard, the journal export's outcome,
// an appointment added and exported as a calendar file that python3-icalendar
// reads back; where focus lands after each keyboard save, cancel and delete;
// both panels scanned in both themes at the window's minimum size.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { typedDate } from "./fixtures.mjs";
import { useLoopback } from "./harness.mjs";
import { openMainWindow, reloadInTheme, seriousViolations, shot, shotsBoth } from "./shots.mjs";
import { HANG_MS } from "./waits.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";

const openMain = () => openMainWindow(lark);

async function openJournal(page) {
  await page.getByRole("button", { name: /^Symptom Journal/ }).click();
  const panel = page.getByRole("dialog", { name: "Symptom Journal" });
  await panel.waitFor();
  return panel;
}

async function openAppointments(page) {
  await page.keyboard.press("Control+k");
  await page.getByRole("combobox", { name: "Go to a section, or search your documents" }).pressSequentially("Appointments");
  await page.keyboard.press("Enter");
  const panel = page.getByRole("dialog", { name: "Appointments" });
  await panel.waitFor();
  return panel;
}

/** Scans and photographs what is open in both themes; `reopen` opens it again after the reload. */
async function scanBothThemes(page, name, reopen) {
  for (const theme of ["light", "dark"]) {
    await reloadInTheme(page, theme);
    await reopen(page);
    assert.deepEqual(await seriousViolations(page), [], `${name}, ${theme} theme`);
    await shot(page, `${name}-${theme}`);
    // The panel's lower part, scrolled into the window.
    await page.getByRole("dialog").locator(".overflow-y-auto").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: (await shot(page, `${name}-${theme}-end`)), fullPage: false });
  }
  await reloadInTheme(page, "light");
}

const today = () => new Date().toLocaleDateString("en-CA");

/** Whether `locator` shows whole in the visible part of its panel's scrolling body. */
const inPanelView = (locator) =>
  locator.evaluate((el) => {
    const body = el.closest(".overflow-y-auto").getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.height > 0 && r.top >= body.top - 1 && r.bottom <= body.bottom + 1;
  });

/** Scrolls the open panel's body to its end. */
const panelToEnd = (panel) => panel.locator(".overflow-y-auto").evaluate((el) => el.scrollTo(0, el.scrollHeight));

/** Presses Tab until `target` has the focus, as a keyboard user would (at most 60 presses). */
async function tabTo(page, target) {
  for (let i = 0; i < 60; i++) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press("Tab");
  }
  assert.fail(`Tab never reached ${target}`);
}

/** A short description of the focused element: its tag, role and name or text. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return `${el.tagName.toLowerCase()}|${el.getAttribute("aria-label") ?? el.textContent.trim().slice(0, 40)}`;
  });

/** Opens a panel through the Ctrl+K palette. */
async function openWithPalette(page, name) {
  await page.keyboard.press("Control+k");
  await page.getByRole("combobox", { name: "Go to a section, or search your documents" }).pressSequentially(name);
  await page.keyboard.press("Enter");
  const panel = page.getByRole("dialog", { name });
  await panel.waitFor();
  return panel;
}

describe("symptom journal", () => {
  it("writes entries with the keyboard alone", async () => {
    assert.equal((await lark.call("setup", { password: PASSWORD })).outcome, "ok");
    assert.equal((await lark.call("create_condition", { name: "Knee strain", isServiceConnected: true })).outcome, "ok");
    const page = await openMain();
    const panel = await openJournal(page);
    await panel.getByRole("heading", { name: "0 entries" }).waitFor();
    await panel.getByRole("button", { name: "New entry" }).click();
    // The date field has the cursor and holds today.
    const date = panel.getByLabel("Date of symptoms");
    assert.equal(await date.evaluate((el) => el === document.activeElement), true);
    assert.equal(await date.inputValue(), typedDate(today()));
    await page.keyboard.press("Tab");
    await panel.getByLabel("Condition").selectOption({ label: "Knee strain (service-connected)" });
    await panel.getByLabel("Condition").focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Space"); // the Rate switch
    await page.keyboard.press("Tab");
    for (let i = 0; i < 2; i++) await page.keyboard.press("ArrowRight"); // 5 → 7
    await page.keyboard.press("Tab");
    await page.keyboard.type("Knee gave way on the stairs.");
    await page.keyboard.press("Tab");
    await page.keyboard.type("Left work two hours early.");
    await page.keyboard.press("Tab");
    await page.keyboard.type("2.5");
    await page.keyboard.press("Enter");
    await panel.getByRole("heading", { name: "1 entry" }).waitFor();
    const card = panel.getByRole("listitem").first();
    assert.match(await card.textContent(), /Knee strain.*Severity7\/10· 2\.5hKnee gave way on the stairs\.Impact: Left work two hours early\./);

    // A second one with a condition made from the form.
    await panel.getByRole("button", { name: "New entry" }).click();
    await panel.getByLabel("Condition").selectOption({ label: "+ Add new condition…" });
    await panel.getByPlaceholder("e.g. Lower back pain").pressSequentially("Back pain");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => [...document.querySelectorAll("select")].some((s) => s.selectedOptions[0]?.textContent === "Back pain"));
    await panel.getByLabel("Description").fill("Stiff back after the drive.");
    await panel.getByRole("button", { name: "Add entry" }).click();
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();

    const stored = (await lark.call("list_symptom_entries", { filter: {} })).value;
    assert.equal(stored.length, 2);
    const knee = stored.find((e) => e.condition === "Knee strain");
    assert.deepEqual([knee.entryDate, knee.severity, knee.durationHours, knee.impact], [today(), 7, 2.5, "Left work two hours early."]);
    assert.equal(stored.find((e) => e.condition === "Back pain").severity, null);
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("edits an entry", async () => {
    const page = await openMain();
    const panel = await openJournal(page);
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();
    const card = panel.getByRole("listitem").filter({ hasText: "Stiff back" });
    // From the foot of the list, the form still opens at its heading.
    await panelToEnd(panel);
    await card.getByRole("button", { name: /^Edit entry of/ }).click();
    await panel.getByRole("heading", { name: "Edit entry" }).waitFor();
    assert.equal(await inPanelView(panel.getByRole("heading", { name: "Edit entry" })), true, "the form's heading is in view");
    await shotsBoth(page, "journal-edit-form");
    await panel.getByLabel("Description").fill("Stiff back after the long drive.");
    await panel.getByRole("switch", { name: "Rate" }).check();
    await panel.getByRole("button", { name: "Save changes" }).click();
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();
    const edited = panel.getByRole("listitem").filter({ hasText: "Stiff back after the long drive." });
    assert.match(await edited.textContent(), /Severity5\/10/);
    assert.match(await edited.textContent(), / · edited /);
    await page.close();
  });

  it("filters by condition and by day, and reports the export's outcome", async () => {
    const page = await openMain();
    const panel = await openJournal(page);
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();
    await panel.getByRole("combobox", { name: "Condition" }).selectOption({ label: "Knee strain" });
    await panel.getByRole("heading", { name: "Knee strain: 1 entry" }).waitFor();
    await panel.getByText("Knee strain: severity trend").waitFor();
    await panel.getByText("Add at least two rated entries to see a trend.").waitFor();
    assert.equal(await panel.getByText("Stiff back").count(), 0);
    await panel.getByRole("combobox", { name: "Condition" }).selectOption({ label: "All conditions" });
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();
    const day = panel.getByTitle(`${today()}: 2 entries`);
    await day.focus();
    await page.keyboard.press("Enter");
    await panel.getByRole("heading", { name: /^Entries on / }).waitFor();
    assert.equal(await day.getAttribute("aria-pressed"), "true");
    await panel.getByRole("button", { name: /^Clear day filter/ }).click();
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();

    // The loopback server has no window to print: the failure reaches the panel.
    const dest = join(lark.scratch, "journal.pdf");
    await page.route("**/__invoke/plugin%3Adialog%7Csave", (route) =>
      route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(dest) }),
    );
    await panel.getByRole("button", { name: "Export to PDF…" }).click();
    const dialog = page.getByRole("dialog", { name: "Export journal to PDF" });
    // Enter in the name confirms the dialog as its button does.
    await dialog.getByLabel("Name on cover page").fill("Jane Doe");
    await dialog.getByLabel("Name on cover page").press("Enter");
    await panel.getByRole("alert").filter({ hasText: /^PDF export failed/ }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("tamrick.claimantName")), "Jane Doe");
    assert.equal(existsSync(dest), false);
    await page.close();
  });

  it("pins a symptom to the dashboard, whose summary export goes through the print path", async () => {
    const page = await openMain();
    const panel = await openJournal(page);
    const back = panel.getByRole("listitem").filter({ hasText: "Stiff back" });
    assert.equal(await page.locator('[data-card="symptoms"]').count(), 0, "the tracker card starts hidden");
    await panelToEnd(panel);
    await back.getByRole("button", { name: "+ Track" }).click();
    const tracking = panel.getByText("Tracking “Back pain” on the dashboard.");
    await tracking.waitFor();
    // Seen where the panel is scrolled to, and in both themes.
    assert.equal(await inPanelView(tracking), true, "the confirmation is in view");
    await shotsBoth(page, "journal-tracking");
    assert.equal(await back.getByRole("button", { name: "+ Track" }).count(), 0);
    await page.keyboard.press("Escape");
    const tracked = JSON.parse((await lark.call("get_symptom_tracker", {})).value);
    assert.deepEqual(tracked.symptoms.map((s) => s.name), ["Back pain"]);
    // The tracker card is hidden at first: pinning a symptom shows it, and the
    // layout keeps it shown.
    const card = page.locator('[data-card="symptoms"]');
    await card.getByText("Back pain").first().waitFor();
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("tamrick.dashboard.layout.v1")));
    assert.equal(stored.find((e) => e.id === "symptoms").visible, true);

    // The summary goes through the print path; the loopback server has no window to print.
    await page.route("**/__invoke/plugin%3Adialog%7Csave", (route) =>
      route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(join(lark.scratch, "symptoms.pdf")) }),
    );
    await card.getByRole("button", { name: "Export symptoms" }).click();
    await card.getByText(/^PDF export failed/).waitFor();
    await page.close();
  });

  it("is scanned in both themes: the list and the form", async () => {
    const page = await openMain();
    await scanBothThemes(page, "journal", async (p) => {
      const panel = await openJournal(p);
      await panel.getByRole("heading", { name: "2 entries" }).waitFor();
    });
    await scanBothThemes(page, "journal-form", async (p) => {
      const panel = await openJournal(p);
      await panel.getByRole("button", { name: "New entry" }).click();
      await panel.getByRole("heading", { name: "New entry" }).waitFor();
    });
    await page.close();
  });
});

describe("appointments", () => {
  it("adds an appointment at 09:00 local time and shows it again at 09:00", async () => {
    const page = await openMain();
    const panel = await openAppointments(page);
    await panel.getByText("No upcoming appointments.").waitFor();
    await panel.getByRole("button", { name: "New appointment" }).click();
    await panel.getByLabel("Title").pressSequentially("C&P Exam: knee/back");
    await panel.getByLabel("Type").selectOption("C&P Exam");
    await panel.getByLabel("Date & time").fill("7/15/2030");
    await panel.getByLabel("Time", { exact: true }).fill("09:00");
    await panel.getByLabel("Location").fill("VA clinic, room 4");
    await panel.getByLabel("Related condition").selectOption({ label: "Knee strain" });
    await panel.getByLabel("Before: what to bring or mention").fill("Knee brace, journal printout");
    await panel.getByRole("button", { name: "Add appointment" }).click();
    await panel.getByRole("heading", { name: "Upcoming (1)" }).waitFor();
    const card = panel.getByRole("listitem", { name: "C&P Exam: knee/back" });
    assert.match(await card.textContent(), /9:00\sAM/);
    assert.match(await card.textContent(), /VA clinic, room 4 · re: Knee strain/);
    const sent = await page.evaluate(() => new Date(2030, 6, 15, 9, 0).toISOString());
    const [stored] = (await lark.call("list_appointments", { upcoming: true })).value;
    assert.equal(stored.scheduledAt, sent);
    await card.getByRole("button", { name: /^Edit/ }).click();
    assert.equal(await panel.getByLabel("Date & time").inputValue(), "07/15/2030");
    assert.equal(await panel.getByLabel("Time", { exact: true }).inputValue(), "09:00");
    await panel.getByRole("button", { name: "Cancel" }).click();
    await page.close();
  });

  it("the dashboard's add button opens the panel on a new appointment, the palette on the list", async () => {
    const page = await openMain();
    await page.getByRole("button", { name: "Add an appointment" }).click();
    const panel = page.getByRole("dialog", { name: "Appointments" });
    await panel.getByRole("heading", { name: "New appointment" }).waitFor();
    assert.equal(await panel.getByLabel("Title").evaluate((el) => el === document.activeElement), true);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    const again = await openAppointments(page);
    await again.getByRole("heading", { name: "Upcoming (1)" }).waitFor();
    await page.close();
  });

  it("exports the appointment as a calendar file that python3-icalendar reads", async () => {
    const page = await openMain();
    const panel = await openAppointments(page);
    // The save dialog answers the name with its extension (the window adds
    // one the user left out, asking before it replaces a file).
    const dest = join(lark.scratch, "cp-exam.ics");
    const asked = [];
    await page.route("**/__invoke/plugin%3Adialog%7Csave", (route) => {
      asked.push(JSON.parse(route.request().postData() ?? "{}").options);
      route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(dest) });
    });
    await panel.getByRole("button", { name: "Export .ics of C&P Exam: knee/back" }).click();
    await panel.getByText(`Saved ${dest}`).waitFor();
    assert.equal(asked[0].title, "Export appointment (.ics)");
    assert.equal(asked[0].defaultPath, "C&P Exam_ knee_back.ics");
    // Debian's own interpreter, which has the packaged module.
    const read = spawnSync(
      existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
      [
        "-c",
        `import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for ev in cal.walk('VEVENT'):
    start = ev.decoded('DTSTART')
    print(str(ev.get('SUMMARY')) + '|' + start.astimezone(__import__('datetime').timezone.utc).strftime('%Y-%m-%dT%H:%M:%S') + '|' + str(ev.get('LOCATION')))`,
        dest,
      ],
      { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: HANG_MS },
    );
    assert.equal(read.status, 0, read.stderr);
    const sent = await page.evaluate(() => new Date(2030, 6, 15, 9, 0).toISOString().slice(0, 19));
    assert.equal(read.stdout.trim(), `C&P Exam: knee/back|${sent}|VA clinic, room 4`);
    await page.close();
  });

  it("is scanned in both themes: the list and the form", async () => {
    const page = await openMain();
    await scanBothThemes(page, "appointments", async (p) => {
      const panel = await openAppointments(p);
      await panel.getByRole("heading", { name: "Upcoming (1)" }).waitFor();
    });
    await scanBothThemes(page, "appointments-form", async (p) => {
      const panel = await openAppointments(p);
      await panel.getByRole("button", { name: "New appointment" }).click();
      await panel.getByRole("heading", { name: "New appointment" }).waitFor();
    });
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("keeps the keyboard's place after every save, cancel and delete", async () => {
    const page = await openMain();

    // The journal: a new entry, saved with Enter, takes the focus; the next Tab stays inside it.
    let panel = await openWithPalette(page, "Symptom Journal");
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();
    await tabTo(page, panel.getByRole("button", { name: "New entry" }));
    await page.keyboard.press("Enter");
    await tabTo(page, panel.getByLabel("Description"));
    await page.keyboard.type("Knee twinge on waking.");
    await tabTo(page, panel.getByLabel("Duration (hours)"));
    await page.keyboard.type("1");
    await page.keyboard.press("Enter");
    await panel.getByRole("heading", { name: "3 entries" }).waitFor();
    const entry = panel.getByRole("listitem").filter({ hasText: "Knee twinge on waking" });
    await page.waitForFunction((el) => el === document.activeElement, await entry.elementHandle());
    await page.keyboard.press("Tab");
    assert.equal(await entry.evaluate((el) => el.contains(document.activeElement)), true, `next Tab: ${await focused(page)}`);

    // Edited and saved: the same entry again.
    await tabTo(page, entry.getByRole("button", { name: /^Edit entry of/ }));
    await page.keyboard.press("Enter");
    await tabTo(page, panel.getByLabel("Description"));
    await page.keyboard.press("Control+a");
    await page.keyboard.type("Knee twinge on waking, again.");
    await tabTo(page, panel.getByLabel("Duration (hours)"));
    await page.keyboard.press("Enter");
    await panel.getByRole("heading", { name: "3 entries" }).waitFor();
    await entry.filter({ hasText: "again." }).waitFor();
    assert.equal(await entry.evaluate((el) => el === document.activeElement), true, `focus after the edit: ${await focused(page)}`);

    // A form left with Cancel gives the focus back to the button that opened it.
    await tabTo(page, entry.getByRole("button", { name: /^Edit entry of/ }));
    await page.keyboard.press("Enter");
    await tabTo(page, panel.getByRole("button", { name: "Cancel" }));
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => /^Edit entry of/.test(document.activeElement?.getAttribute("aria-label") ?? ""));
    await tabTo(page, panel.getByRole("button", { name: "New entry" }));
    await page.keyboard.press("Enter");
    await tabTo(page, panel.getByRole("button", { name: "Cancel" }));
    await page.keyboard.press("Enter");
    assert.equal(await focused(page), "button|New entry");

    // Deleted after asking: focus goes to "New entry", never to the page.
    await tabTo(page, entry.getByRole("button", { name: /^Delete entry of/ }));
    await page.keyboard.press("Enter");
    const confirm = page.getByRole("alertdialog", { name: "Delete this entry?" });
    await tabTo(page, confirm.getByRole("button", { name: "Delete" }));
    await page.keyboard.press("Enter");
    await panel.getByRole("heading", { name: "2 entries" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === "New entry");
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });

    // An appointment: saved with Enter, the new card has the focus.
    panel = await openWithPalette(page, "Appointments");
    await panel.getByRole("heading", { name: "Upcoming (1)" }).waitFor();
    await tabTo(page, panel.getByRole("button", { name: "New appointment" }));
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.id && document.querySelector(`label[for="${document.activeElement.id}"]`)?.textContent === "Title");
    await page.keyboard.type("Hearing test");
    await panel.getByLabel("Date & time").fill("02032031");
    await panel.getByLabel("Time", { exact: true }).fill("10:30");
    await tabTo(page, panel.getByLabel("Location"));
    await page.keyboard.type("Audiology");
    await page.keyboard.press("Enter");
    await panel.getByRole("heading", { name: "Upcoming (2)" }).waitFor();
    const appt = panel.getByRole("listitem", { name: "Hearing test" });
    await page.waitForFunction((el) => el === document.activeElement, await appt.elementHandle());
    await page.keyboard.press("Tab");
    assert.equal(await appt.evaluate((el) => el.contains(document.activeElement)), true, `next Tab: ${await focused(page)}`);

    // Edited, then left with Cancel: back on its Edit button.
    await tabTo(page, appt.getByRole("button", { name: "Edit Hearing test" }));
    await page.keyboard.press("Enter");
    await tabTo(page, panel.getByRole("button", { name: "Cancel" }));
    await page.keyboard.press("Enter");
    assert.equal(await focused(page), "button|Edit Hearing test");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe("a started entry and Escape", () => {
  it("asks before throwing typed text away, with Keep editing the answer Enter gives", async () => {
    const page = await openMain();
    for (const [open, start, field, text] of [
      [openJournal, "New entry", "Description", "Knee swelled after the walk."],
      [openAppointments, "New appointment", "Title", "Audiology follow-up"],
    ]) {
      const panel = await open(page);
      await panel.getByRole("button", { name: start }).click();
      await panel.getByLabel(field).focus();
      await page.keyboard.type(text);
      await page.keyboard.press("Escape");
      const ask = page.getByRole("alertdialog", { name: "Discard what you typed?" });
      await ask.waitFor();
      assert.equal(await focused(page), "button|Keep editing");
      if (start === "New entry") {
        assert.deepEqual(await seriousViolations(page), [], "discard question");
        await shotsBoth(page, "discard-question");
      }
      // Enter keeps editing: the text and the cursor are back where they were.
      await page.keyboard.press("Enter");
      await ask.waitFor({ state: "detached" });
      assert.equal(await panel.getByLabel(field).inputValue(), text);
      assert.equal(await panel.getByLabel(field).evaluate((el) => el === document.activeElement), true);
      // Escape, then Discard: the panel closes and nothing was stored.
      await page.keyboard.press("Escape");
      await ask.getByRole("button", { name: "Discard" }).click();
      await panel.waitFor({ state: "detached" });
    }
    assert.equal((await lark.call("list_symptom_entries", { filter: {} })).value.some((e) => e.description === "Knee swelled after the walk."), false);
    assert.equal((await lark.call("list_appointments", {})).value.some((a) => a.title === "Audiology follow-up"), false);
    // An untouched form closes with one Escape, as before.
    const panel = await openJournal(page);
    await panel.getByRole("button", { name: "New entry" }).click();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
