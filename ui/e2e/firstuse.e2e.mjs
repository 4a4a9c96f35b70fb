// What a first-time user meets in the page, with the real native side: empty
// date and time fields that look empty in both themes, dates typed as written
// and picked from the calendar by keyboard alone, where the keyboard goes after the
// import suggestion and after adding a condition, and refused forms that show
// their message at the window's minimum size with the field at fault focused.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { textImage } from "./fixtures.mjs";
import { useLoopback } from "./harness.mjs";
import { MIN_WINDOW, openMainWindow, reloadInTheme, shot, shotOf, shotsBoth } from "./shots.mjs";
import { eventually, transitionsDone } from "./waits.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";

const openMain = () => openMainWindow(lark);

/** The focused element's tag and accessible label or text. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    const label = el.labels?.[0]?.textContent ?? el.getAttribute("aria-label") ?? el.textContent;
    return `${el.tagName.toLowerCase()}|${label.trim().slice(0, 40)}`;
  });

/** Does any part of the element lie inside the window? */
const inView = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.bottom > 0 && r.top < window.innerHeight && r.height > 0;
  });

/**
 * Pictures of the unfocused time field as drawn and with its parts hidden
 * are the same pixels: the field shows no time and no pattern (what is left
 * is its border and its fill).
 */
async function drawsItsParts(page, input) {
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await input.scrollIntoViewIfNeeded();
  await transitionsDone(page);
  const asDrawn = await input.screenshot();
  await input.evaluate((el) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync("[data-probe]::-webkit-datetime-edit { visibility: hidden; }");
    el.setAttribute("data-probe", "");
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  });
  await transitionsDone(page);
  const without = await input.screenshot();
  await input.evaluate((el) => {
    el.removeAttribute("data-probe");
    document.adoptedStyleSheets = document.adoptedStyleSheets.slice(0, -1);
  });
  return !asDrawn.equals(without);
}

/**
 * Every empty date field in `scope` is a text field showing only its
 * "mm/dd/yyyy" hint, and every empty time field draws nothing; gives how many
 * there were. No field of the engine's own date types is left.
 */
async function emptyDatesShowNothing(page, scope, where) {
  assert.equal(await scope.locator('input[type="date"], input[type="datetime-local"]').count(), 0, `${where}: an engine date field`);
  const fields = scope.locator('input[type="time"], input[placeholder="mm/dd/yyyy"]');
  let empty = 0;
  for (let i = 0; i < (await fields.count()); i++) {
    const field = fields.nth(i);
    if ((await field.inputValue()) !== "" || !(await field.isVisible())) continue;
    empty++;
    const type = await field.getAttribute("type");
    if (type === "time") assert.equal(await drawsItsParts(page, field), false, `${where}: the empty time field #${i + 1} shows a time or a pattern`);
    else assert.equal(await field.evaluate((el) => el.matches(":placeholder-shown")), true, `${where}: the empty date field #${i + 1} shows its hint`);
  }
  return empty;
}

async function openPanel(page, button, name) {
  await page.getByRole("button", { name: button }).click();
  const panel = page.getByRole("dialog", { name });
  await panel.waitFor();
  return panel;
}

describe("a first-time user", () => {
  it("sees empty date and time fields empty, in both themes", async () => {
    assert.equal((await lark.call("setup", { password: PASSWORD })).outcome, "ok");
    assert.equal((await lark.call("create_symptom_entry", { new: { entryDate: "2025-03-01", description: "Knee ached on the stairs" } })).outcome, "ok");
    const page = await openMain();
    for (const theme of ["light", "dark"]) {
      await reloadInTheme(page, theme);

      const appointments = await openPanel(page, "Add an appointment", "Appointments");
      await appointments.getByRole("heading", { name: "New appointment" }).waitFor();
      assert.equal(await emptyDatesShowNothing(page, appointments, `new appointment, ${theme}`), 2);
      await shotOf(appointments, `firstuse-empty-datetime-${theme}`);
      // A field that holds a time shows it, so the check above can see a drawn one.
      const time = appointments.getByLabel("Time", { exact: true });
      await time.fill("09:00");
      assert.equal(await drawsItsParts(page, time), true, "a time that is set is shown");
      // The form holds a date now: Escape asks before throwing it away.
      await page.keyboard.press("Escape");
      await page.getByRole("alertdialog", { name: "Discard what you typed?" }).getByRole("button", { name: "Discard" }).click();
      await appointments.waitFor({ state: "detached" });

      const journal = await openPanel(page, /^Symptom Journal/, "Symptom Journal");
      await journal.getByRole("button", { name: "Export to PDF…" }).click();
      const exportDialog = page.getByRole("dialog", { name: "Export journal to PDF" });
      assert.equal(await emptyDatesShowNothing(page, exportDialog, `journal export, ${theme}`), 2);
      await shotOf(exportDialog, `firstuse-empty-dates-export-${theme}`);
      await exportDialog.getByRole("button", { name: "Cancel" }).click();
      await page.keyboard.press("Escape");
      await journal.waitFor({ state: "detached" });

      // The dashboard's own forms: a claim date.
      const dates = page.locator('[data-card="deadlines"]');
      await dates.getByRole("button", { name: "+ Add" }).click();
      assert.equal(await emptyDatesShowNothing(page, dates.getByRole("form", { name: "Add a claim date" }), `claim date, ${theme}`), 1);
    }
    await reloadInTheme(page, "light");
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("lands on a condition added with Enter wherever it sorts", async () => {
    for (const name of ["Lumbar strain", "Right knee", "Tinnitus"]) {
      const made = await lark.call("create_condition", { name, isServiceConnected: false });
      assert.equal(made.outcome, "ok");
      assert.equal((await lark.call("set_condition_rating", { id: made.value.id, vaRating: 20, bilateralLimb: null })).outcome, "ok");
    }
    const page = await openMain();
    const panel = await openPanel(page, "Benefits & conditions", "Benefits & conditions");
    await panel.getByRole("button", { name: "Rename Tinnitus" }).waitFor();
    await panel.getByRole("button", { name: "Show linked items: Tinnitus" }).click();
    await panel.getByRole("button", { name: "+ Add condition" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.type("PTSD");
    await page.keyboard.press("Enter");
    await panel.getByRole("button", { name: "Rename PTSD" }).waitFor();
    // Its row is the second of four, and it has the keyboard.
    const rows = await panel.locator("li [aria-expanded]").evaluateAll((els) => els.map((e) => e.closest("li").textContent));
    assert.match(rows[1], /PTSD/);
    await page.waitForFunction(() => document.activeElement?.closest("li")?.textContent.includes("PTSD") === true);
    const row = panel.locator("li", { hasText: "PTSD" }).first();
    assert.equal(await inView(row), true, "the new condition is in view");
    assert.equal(await row.locator("[aria-expanded]").first().getAttribute("aria-expanded"), "true");
    await shot(page, "firstuse-condition-added-mid-list", { fullPage: false });
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });

    // Made from a journal entry's form: the list takes the keyboard back, showing it.
    const journal = await openPanel(page, /^Symptom Journal/, "Symptom Journal");
    await journal.getByRole("button", { name: "New entry" }).click();
    await journal.getByLabel("Condition").selectOption({ label: "+ Add new condition…" });
    await journal.getByPlaceholder("e.g. Lower back pain").pressSequentially("Migraine");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.tagName === "SELECT");
    assert.equal(await focused(page), "select|Condition");
    const chosen = journal.getByLabel("Condition");
    assert.equal(await chosen.evaluate((el) => el.selectedOptions[0].textContent), "Migraine");
    assert.deepEqual((await chosen.evaluate((el) => [...el.options].map((o) => o.textContent))).slice(1, 4), ["Lumbar strain", "Migraine", "PTSD"]);
    // The entry holds a chosen condition: Escape asks before throwing it away.
    await page.keyboard.press("Escape");
    await page.getByRole("alertdialog", { name: "Discard what you typed?" }).getByRole("button", { name: "Discard" }).click();
    await journal.waitFor({ state: "detached" });
    await page.close();
  });
  it("keeps typing in the title after using or dismissing the import suggestion", async () => {
    const page = await openMain();
    const decision = join(lark.scratch, "decision.png");
    writeFileSync(decision, await textImage(page, ["Department of Veterans Affairs", "Rating Decision", "October 2, 2024"]));
    const second = join(lark.scratch, "decision copy.png");
    writeFileSync(second, await textImage(page, ["Department of Veterans Affairs", "Rating Decision", "October 2, 2024"]));
    await page.evaluate((p) => window.__larkEvent("drag://drop", { paths: p }), [decision, second]);

    // The keyboard: Shift+Tab from the title reaches "Use"; Enter applies it.
    let dialog = page.getByRole("dialog", { name: "Import file 1 of 2" });
    await dialog.getByText(/This looks like VA Decision Letters, dated /).waitFor();
    const title = dialog.getByRole("textbox", { name: "Title" });
    await title.focus();
    await page.keyboard.press("Shift+Tab");
    if ((await focused(page)) !== "button|Use") await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "button|Use");
    await page.keyboard.press("Enter");
    // The field shows a date set from outside after its next render.
    const dated = dialog.getByLabel("Date on document");
    await eventually(async () => (await dated.inputValue()) === "10/02/2024", "the suggested date fills the field");
    assert.equal(await focused(page), "input|Title");
    await page.keyboard.press("End");
    await page.keyboard.type(" 2024");
    assert.equal(await title.inputValue(), "decision 2024");

    // A condition made in place: the list takes the keyboard back, showing it.
    await dialog.getByLabel("Related condition").selectOption({ label: "+ Add new condition…" });
    await dialog.getByRole("textbox", { name: "New condition name" }).pressSequentially("Neck strain");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.tagName === "SELECT");
    assert.match(await focused(page), /^select\|Related condition/);
    assert.equal(await dialog.getByLabel("Related condition").evaluate((el) => el.selectedOptions[0].textContent), "Neck strain");
    await dialog.getByRole("button", { name: "Skip this file" }).click();

    // The mouse: "Dismiss suggestion", then typing goes to the title.
    dialog = page.getByRole("dialog", { name: "Import file 2 of 2" });
    await dialog.getByText(/This looks like VA Decision Letters, dated /).waitFor();
    assert.equal(await emptyDatesShowNothing(page, dialog, "import dialog"), 1);
    await dialog.getByRole("button", { name: "Dismiss suggestion" }).click();
    assert.equal(await focused(page), "input|Title");
    await page.keyboard.type("-copy");
    assert.equal(await dialog.getByRole("textbox", { name: "Title" }).inputValue(), "decision copy-copy");
    assert.equal(await dialog.getByLabel("Date on document").inputValue(), "");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });

  it("sees a refused journal entry or appointment at the window's smallest size, at the field at fault", async () => {
    const page = await openMain();
    assert.deepEqual(page.viewportSize(), MIN_WINDOW);
    const tomorrow = await page.evaluate(() => {
      const d = new Date();
      d.setDate(d.getDate() + 1);
      return d.toLocaleDateString("en-US", { month: "2-digit", day: "2-digit", year: "numeric" });
    });
    /** The sentence is shown inside the window and the panel's scrolled area, and the focused field is at fault and described by it. */
    const refusedAt = async (panel, sentence, label, name) => {
      const message = panel.getByText(sentence, { exact: true });
      await message.waitFor();
      await page.waitForFunction((l) => document.activeElement?.labels?.[0]?.textContent === l, label);
      assert.equal(await inView(message), true, `${name}: the message is in the window`);
      const shown = await message.evaluate((el) => {
        const area = el.closest(".overflow-y-auto").getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return r.top >= area.top && r.bottom <= area.bottom;
      });
      assert.equal(shown, true, `${name}: the message is inside the panel's scrolled area`);
      const field = await page.evaluate(() => {
        const el = document.activeElement;
        const described = (el.getAttribute("aria-describedby") ?? "").split(" ").map((id) => document.getElementById(id)?.textContent);
        return { invalid: el.getAttribute("aria-invalid"), described };
      });
      assert.equal(field.invalid, "true", `${name}: the field is marked invalid`);
      assert.ok(field.described.includes(sentence), `${name}: the field is described by the message`);
      assert.equal(await message.evaluate((el) => el.closest("[role=alert], [aria-live]") !== null), true, `${name}: the message is announced`);
    };

    const journal = await openPanel(page, /^Symptom Journal/, "Symptom Journal");
    await journal.getByRole("button", { name: "New entry" }).click();
    await journal.getByLabel("Date of symptoms").fill(tomorrow);
    await journal.getByLabel("Description").fill("Knee locked up.");
    const add = journal.getByRole("button", { name: "Add entry" });
    await add.scrollIntoViewIfNeeded();
    await add.focus();
    await page.keyboard.press("Enter");
    await refusedAt(journal, "The date of symptoms can't be later than today.", "Date of symptoms", "journal entry");
    await shot(page, "firstuse-refused-entry", { fullPage: false });
    // Put right, it saves.
    await journal.getByLabel("Date of symptoms").fill("03/02/2025");
    await add.click();
    await journal.getByRole("heading", { name: "2 entries" }).waitFor();
    await page.keyboard.press("Escape");
    await journal.waitFor({ state: "detached" });

    const appointments = await openPanel(page, "Add an appointment", "Appointments");
    await appointments.getByLabel("Title").fill("C&P exam");
    const addAppointment = appointments.getByRole("button", { name: "Add appointment" });
    await addAppointment.scrollIntoViewIfNeeded();
    await addAppointment.click();
    await refusedAt(appointments, "Please pick a date and time.", "Date & time", "appointment");
    // Pictures in both colour sets, at the smallest and at a common size.
    for (const [size, viewport] of [["720", MIN_WINDOW], ["1280", { width: 1280, height: 800 }]]) {
      await page.setViewportSize(viewport);
      for (const dark of [false, true]) {
        await page.evaluate((on) => document.documentElement.classList.toggle("dark", on), dark);
        await shot(page, `firstuse-refused-appointment-${size}-${dark ? "dark" : "light"}`, { fullPage: false });
      }
    }
    await page.evaluate(() => document.documentElement.classList.remove("dark"));
    await page.setViewportSize(MIN_WINDOW);
    // The same refusal a second time is put in anew, so it is read again.
    await addAppointment.scrollIntoViewIfNeeded();
    const first = await appointments.getByText("Please pick a date and time.").elementHandle();
    await addAppointment.click();
    await page.waitForFunction((el) => !el.isConnected, first);
    await refusedAt(appointments, "Please pick a date and time.", "Date & time", "appointment, again");
    // Once the date and time is filled in, the refusal goes.
    await appointments.getByLabel("Date & time").fill("07/15/2030");
    await appointments.getByText("Please pick a date and time.").waitFor({ state: "detached" });
    assert.equal(await appointments.getByLabel("Date & time").getAttribute("aria-invalid"), null);
    await shotsBoth(page, "firstuse-appointment-date-filled");
    await page.close();
  });

  it("types a journal date as written and picks one from the calendar, by keyboard alone, in both themes", async () => {
    const page = await openMain();
    assert.deepEqual(page.viewportSize(), MIN_WINDOW);
    const dateOf = (entries, theme) => entries.find((e) => e.description === `Typed date (${theme})`)?.entryDate;
    for (const theme of ["light", "dark"]) {
      await reloadInTheme(page, theme);
      const journal = await openPanel(page, /^Symptom Journal/, "Symptom Journal");
      await journal.getByRole("button", { name: "New entry" }).click();
      const date = journal.getByLabel("Date of symptoms");
      await page.waitForFunction(() => document.activeElement?.labels?.[0]?.textContent === "Date of symptoms");
      // Each way of writing it, typed over what the field holds, reads the same once left.
      for (const typed of ["8/20/2025", "08/20/2025", "08202025"]) {
        await page.keyboard.press("Control+a");
        await page.keyboard.type(typed);
        await page.keyboard.press("Tab");
        assert.equal(await date.inputValue(), "08/20/2025", `${typed} typed (${theme})`);
        assert.equal(await focused(page), "button|Choose date", "Tab goes on to the calendar's button");
        await page.keyboard.press("Shift+Tab");
      }
      // Emptied, it is empty: only its hint shows.
      await page.keyboard.press("Control+a");
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Tab");
      assert.equal(await date.inputValue(), "");
      assert.equal(await date.evaluate((el) => el.matches(":placeholder-shown")), true);
      assert.equal(await page.getByRole("grid").count(), 0, "no calendar opens by itself");
      await shot(page, `firstuse-date-empty-${theme}`, { fullPage: false });

      // The calendar from its button: a month back with Page Up, a day on, Enter.
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.type("08202025");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      const calendar = page.getByRole("dialog", { name: "August 2025" });
      await calendar.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-date") === "2025-08-20");
      await page.keyboard.press("PageUp");
      await page.keyboard.press("ArrowRight");
      await page.getByRole("dialog", { name: "July 2025" }).waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-date") === "2025-07-21");
      await shot(page, `firstuse-date-calendar-${theme}`, { fullPage: false });
      await page.keyboard.press("Enter");
      await page.getByRole("grid").waitFor({ state: "detached" });
      assert.equal(await date.inputValue(), "07/21/2025");
      assert.equal(await focused(page), "button|Choose date", "the keyboard is back on the calendar's button");
      // Escape closes the calendar alone and keeps the date.
      await page.keyboard.press("Enter");
      await page.getByRole("grid").waitFor();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Escape");
      await page.getByRole("grid").waitFor({ state: "detached" });
      assert.equal(await journal.isVisible(), true, "the journal stays open");
      assert.equal(await date.inputValue(), "07/21/2025");
      assert.equal(await focused(page), "button|Choose date");

      // An impossible date is named as such when the field is left.
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Control+a");
      await page.keyboard.type("02/30/2025");
      await page.keyboard.press("Tab");
      await journal.getByText("There is no 02/30/2025 on the calendar.").waitFor();
      await shot(page, `firstuse-date-impossible-${theme}`, { fullPage: false });
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Control+a");
      await page.keyboard.type("8/20/2025");
      await journal.getByText("There is no 02/30/2025 on the calendar.").waitFor({ state: "detached" });
      await journal.getByLabel("Description").fill(`Typed date (${theme})`);
      await journal.getByRole("button", { name: "Add entry" }).focus();
      await page.keyboard.press("Enter");
      await journal.getByRole("button", { name: "New entry" }).waitFor();
      await eventually(async () => dateOf((await lark.call("list_symptom_entries", { filter: {} })).value, theme) === "2025-08-20", "the typed date is stored");
      await page.keyboard.press("Escape");
      await journal.waitFor({ state: "detached" });
    }
    await reloadInTheme(page, "light");
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });
});
