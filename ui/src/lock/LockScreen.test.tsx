// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { lockScreenBasics, renderWith } from "../testSupport";
import { biometricLabel, countdownSeconds, LockScreen, needsNewerApp } from "./LockScreen";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const WRONG = { kind: "wrongPassword", message: "Incorrect master password." };
const NEWER = { kind: "database", message: "This vault was created by a newer version of Larkspindle. Please update the app." };

function mount(fake: FakeBackend) {
  const onUnlocked = vi.fn();
  renderWith(fake, <LockScreen onUnlocked={onUnlocked} />);
  return onUnlocked;
}

const field = () => screen.getByLabelText("Master password") as HTMLInputElement;
const unlockButton = () => screen.getByRole("button", { name: /^(Unlock|Unlocking…|Try again in \d+s)$/ }) as HTMLButtonElement;
async function typeAndSubmit(password: string) {
  fireEvent.change(field(), { target: { value: password } });
  fireEvent.submit(field().form!);
}

describe("lock screen rules", () => {
  it.each([
    [1, 1],
    [999, 1],
    [1000, 1],
    [1001, 2],
    [59_001, 60],
    [30_000, 30],
  ])("retryAfterMs %i counts down from %i s", (ms, s) => expect(countdownSeconds(ms)).toBe(s));

  it.each([
    ["fingerprint", "fingerprint or system password"],
    ["touchId", "fingerprint or system password"],
    [null, null],
    ["something else", null],
  ])("biometry %j is offered as %j", (kind, label) => expect(biometricLabel(kind)).toBe(label));

  it.each([
    ["This vault needs a newer version of Larkspindle.", true],
    ["Please UPDATE THE APP to open it.", true],
    ["Incorrect master password.", false],
  ])("%j asks for an update: %s", (message, yes) => expect(needsNewerApp(message)).toBe(yes));
});

describe("LockScreen with the password", () => {
  it("unlocks, clears the field and hands over", async () => {
    const fake = lockScreenBasics(new FakeBackend()).answer("unlock", null);
    const onUnlocked = mount(fake);
    expect(await screen.findByText("Enter your master password to open your vault.")).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(field()));
    expect(unlockButton().disabled).toBe(true);
    await typeAndSubmit("correct horse battery");
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledTimes(1));
    expect(fake.callsOf("unlock")).toEqual([{ password: "correct horse battery" }]);
    expect(fake.names()).not.toContain("set_remember_signin");
    expect(field().value).toBe("");
  });

  it("shows the native message; retryAfterMs counts down with everything disabled; Enter does nothing meanwhile", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = lockScreenBasics(new FakeBackend()).fail("unlock", { ...WRONG, retryAfterMs: 2500 });
    mount(fake);
    await typeAndSubmit("wrong one");
    expect((await screen.findByRole("alert")).textContent).toBe("Incorrect master password.");
    expect(unlockButton().textContent).toBe("Try again in 3s");
    expect(unlockButton().disabled).toBe(true);
    expect(field().disabled).toBe(true);
    fireEvent.submit(field().form!);
    expect(fake.callsOf("unlock")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1000));
    expect(unlockButton().textContent).toBe("Try again in 2s");
    act(() => vi.advanceTimersByTime(2000));
    expect(unlockButton().textContent).toBe("Unlock");
    expect(field().disabled).toBe(false);
    // A later failure without a delay does not start a countdown.
    fake.fail("unlock", WRONG);
    await typeAndSubmit("wrong two");
    await waitFor(() => expect(fake.callsOf("unlock")).toHaveLength(2));
    await waitFor(() => expect(unlockButton().textContent).toBe("Unlock"));
  });

  it("a refused unlock of a just-restored vault says the backup may be damaged and where the previous vault is", async () => {
    const aside = "/home/vet/.local/share/app.tamrick.desktop/pre-restore-2026-12-15T03-00-00Z";
    const fake = lockScreenBasics(new FakeBackend()).fail("unlock", { ...WRONG, restored: { previousVault: aside } });
    mount(fake);
    await typeAndSubmit("the right one, I think");
    // The native message stays as it is, with the note below it.
    expect((await screen.findByRole("alert")).textContent).toBe("Incorrect master password.");
    const note = await screen.findByRole("note");
    expect(note.textContent).toContain("This vault was just restored from a backup and hasn't been opened since. If you're sure of the password, the backup may be damaged.");
    expect(note.textContent).toContain(`Your previous vault was set aside, unchanged, in ${aside}.`);

    // No folder to name when the restore replaced no vault; a plain refusal shows no note.
    fake.fail("unlock", { ...WRONG, restored: { previousVault: null } });
    await typeAndSubmit("another try");
    await waitFor(() => expect(fake.callsOf("unlock")).toHaveLength(2));
    await waitFor(() => expect(screen.getByRole("note").textContent).not.toContain("set aside"));
    expect(screen.getByRole("note").textContent).toContain("the backup may be damaged");
    fake.fail("unlock", WRONG);
    await typeAndSubmit("a third try");
    await waitFor(() => expect(fake.callsOf("unlock")).toHaveLength(3));
    await waitFor(() => expect(screen.queryByRole("note")).toBeNull());
  });

  it("a vault from a newer version opens the update box and starts exactly one check", async () => {
    const fake = lockScreenBasics(new FakeBackend()).fail("unlock", NEWER).answer("plugin:updater|check", null);
    mount(fake);
    await typeAndSubmit("correct horse battery");
    const box = await screen.findByTestId("newer-vault");
    await waitFor(() => expect(box.textContent).toContain("You're on the latest version. If this vault is from a newer test build, open it with that build."));
    expect(fake.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Check for updates" })).toBeNull();
  });

  it("shows why the update check failed", async () => {
    const fake = lockScreenBasics(new FakeBackend()).fail("plugin:updater|check", "Updates are not available in this build.");
    mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText("Couldn't reach the update server. Try again in a moment.")).toBeTruthy();
    expect(screen.getByText("Updates are not available in this build.")).toBeTruthy();
  });

  it("offers the fingerprint box only with a sensor and no saved sign-in, and saves the sign-in when ticked", async () => {
    const fake = lockScreenBasics(new FakeBackend()).answer("biometry_available", "fingerprint").answer("unlock", null).answer("set_remember_signin", null).answer("set_remember_touchid", null);
    const onUnlocked = mount(fake);
    fireEvent.click(await screen.findByRole("checkbox", { name: /Use fingerprint or system password from now on/ }));
    await typeAndSubmit("correct horse battery");
    await waitFor(() => expect(onUnlocked).toHaveBeenCalled());
    expect(fake.names().filter((n) => n.startsWith("set_"))).toEqual(["set_remember_signin", "set_remember_touchid"]);
    expect(fake.callsOf("set_remember_signin")).toEqual([{ password: "correct horse battery", enabled: true }]);
    expect(fake.callsOf("set_remember_touchid")).toEqual([{ on: true }]);
  });

  it("undoes a half-saved sign-in, silently, and still unlocks", async () => {
    const fake = lockScreenBasics(new FakeBackend())
      .answer("biometry_available", "fingerprint")
      .answer("unlock", null)
      .answer("set_remember_signin", null)
      .fail("set_remember_touchid", { kind: "internal", message: "The fingerprint task failed." });
    const onUnlocked = mount(fake);
    fireEvent.click(await screen.findByRole("checkbox"));
    await typeAndSubmit("correct horse battery");
    await waitFor(() => expect(onUnlocked).toHaveBeenCalled());
    expect(fake.callsOf("set_remember_signin")).toEqual([
      { password: "correct horse battery", enabled: true },
      { password: "", enabled: false },
    ]);
  });

  it("no fingerprint box without a sensor", async () => {
    mount(lockScreenBasics(new FakeBackend()));
    await screen.findByText("Enter your master password to open your vault.");
    await act(async () => {});
    expect(screen.queryByRole("checkbox")).toBeNull();
  });
});

describe("LockScreen with a saved sign-in", () => {
  const saved = (touch: boolean, biometry: string | null) =>
    lockScreenBasics(new FakeBackend()).answer("remember_status", true).answer("get_remember_touchid", touch).answer("biometry_available", biometry);

  it.each([
    [false, "fingerprint", "This device is set to skip sign-in.", "Unlock this device"],
    [true, "fingerprint", "Your vault opens with fingerprint or system password.", "Unlock with fingerprint or system password"],
    [true, null, "This device is set to skip sign-in.", "Unlock this device"],
  ])("fingerprint %s, sensor %s", async (touch, biometry, line, button) => {
    mount(saved(touch, biometry));
    expect(await screen.findByText(line)).toBeTruthy();
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
    expect(screen.queryByLabelText("Master password")).toBeNull();
    expect(screen.queryByRole("checkbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "or enter your master password" }));
    expect(field()).toBeTruthy();
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("unlocks with the saved sign-in", async () => {
    const fake = saved(false, null).answer("unlock_remembered", null);
    const onUnlocked = mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Unlock this device" }));
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledTimes(1));
  });

  it("focuses the saved sign-in's button, so Enter unlocks without a Tab first", async () => {
    mount(saved(true, "fingerprint"));
    const button = await screen.findByRole("button", { name: "Unlock with fingerprint or system password" });
    await waitFor(() => expect(document.activeElement).toBe(button));
  });

  it("a withdrawn sign-in shows the message and the button goes away after remember_status is read again", async () => {
    let stillSaved = true;
    const fake = saved(false, null)
      .answer("remember_status", () => stillSaved)
      .fail("unlock_remembered", () => {
        stillSaved = false;
        return { kind: "wrongPassword", message: "There is no saved sign-in key on this computer account." };
      });
    mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Unlock this device" }));
    expect((await screen.findByRole("alert")).textContent).toBe("There is no saved sign-in key on this computer account.");
    await waitFor(() => expect(screen.queryByRole("button", { name: "Unlock this device" })).toBeNull());
    expect(fake.callsOf("remember_status")).toHaveLength(2);
    expect(field()).toBeTruthy();
  });

  it("a refused saved sign-in that needs a newer version starts one update check and does not re-read the sign-in", async () => {
    const fake = saved(false, null).fail("unlock_remembered", NEWER).answer("plugin:updater|check", { rid: 1, version: "1.2.0" });
    mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Unlock this device" }));
    expect(await screen.findByRole("button", { name: "Download & install 1.2.0" })).toBeTruthy();
    expect(fake.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(fake.callsOf("remember_status")).toHaveLength(1);
  });

  it("installs the offered update with its progress", async () => {
    const fake = saved(false, null).fail("unlock_remembered", NEWER).answer("plugin:updater|check", { rid: 4, version: "1.2.0" }).hold("plugin:updater|download_and_install");
    mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Unlock this device" }));
    fireEvent.click(await screen.findByRole("button", { name: "Download & install 1.2.0" }));
    expect(await screen.findByText("Downloading…")).toBeTruthy();
    await waitFor(() => expect(fake.callsOf("plugin:updater|download_and_install")).toEqual([{ rid: 4 }]));
    act(() => {
      fake.emit("updater://progress", { rid: 4, event: "Started", data: { contentLength: 200 } });
      fake.emit("updater://progress", { rid: 4, event: "Progress", data: { chunkLength: 50 } });
      fake.emit("updater://progress", { rid: 9, event: "Progress", data: { chunkLength: 150 } });
    });
    expect(await screen.findByText("Downloading… 25%")).toBeTruthy();
    await act(async () => {
      fake.settle("plugin:updater|download_and_install", { value: null });
    });
    expect(await screen.findByText("Downloading… 100%")).toBeTruthy();
  });

  it("both unlock paths share one busy flag", async () => {
    const fake = saved(false, null).hold("unlock_remembered");
    mount(fake);
    const button = await screen.findByRole("button", { name: "Unlock this device" });
    fireEvent.click(button);
    await waitFor(() => expect(screen.getByRole("button", { name: "Unlocking…" })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Unlocking…" }));
    expect(fake.callsOf("unlock_remembered")).toHaveLength(1);
  });
});

describe("LockScreen foot", () => {
  it("shows the version and opens the help dialog", async () => {
    const fake = lockScreenBasics(new FakeBackend()).answer("plugin:opener|open_url", null);
    mount(fake);
    expect(await screen.findByText(/Larkspindle 0\.90\.13 · local-first & encrypted/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "need help?" }));
    const dialog = await screen.findByRole("dialog", { name: "Get help" });
    fireEvent.click(screen.getByRole("button", { name: "Email support" }));
    await waitFor(() => expect(fake.callsOf("plugin:opener|open_url")).toHaveLength(1));
    const url = String(fake.callsOf("plugin:opener|open_url")[0].url);
    expect(url).toMatch(/^mailto:[^?]+\?subject=Larkspindle%20help%20\(v0\.90\.13\)&body=What%20happened%3A%0A%0A%0AWhat%20I%20expected%3A%0A%0A%0A--%0ALarkspindle%200\.90\.13%20%C2%B7%20/);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(dialog.isConnected).toBe(false);
  });
});

describe("the lock screen after a restore from Settings", () => {
  function Host() {
    const [told, setTold] = useState<{ keptAt: string | null } | null>({ keptAt: "/data/pre-restore-1" });
    return <LockScreen onUnlocked={() => {}} restoredBackup={told} onRestoredSeen={() => setTold(null)} />;
  }

  it.each([
    ["the password", false, () => field()],
    ["a saved sign-in", true, () => screen.getByRole("button", { name: "Unlock this device" })],
  ])("with %s: the message's OK has the keyboard, and closing it gives it to the unlock", async (_, remembered, unlock) => {
    const fake = lockScreenBasics(new FakeBackend()).answer("remember_status", remembered);
    renderWith(fake, <Host />);
    const ok = within(screen.getByRole("dialog", { name: "Backup restored" })).getByRole("button", { name: "OK" });
    expect(document.activeElement).toBe(ok);
    // Reading the saved sign-in and the rest answers later: the OK keeps the keyboard.
    await act(async () => {});
    expect(document.activeElement).toBe(ok);
    fireEvent.keyDown(ok, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(unlock()));
  });
});
