// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { backupWasRestored, noteBackupRestored } from "../lib/restoredThisRun";
import { renderWith } from "../testSupport";
import { SetupScreen } from "./SetupScreen";

afterEach(cleanup);

function mount(fake = new FakeBackend()) {
  const onComplete = vi.fn();
  renderWith(fake, <SetupScreen onComplete={onComplete} />);
  const button = () => screen.getByRole("button", { name: /Create encrypted vault|Creating vault…/ }) as HTMLButtonElement;
  const fill = (password: string, confirm = password, acknowledge = true) => {
    fireEvent.change(screen.getByLabelText("Create a master password"), { target: { value: password } });
    fireEvent.change(screen.getByLabelText("Confirm master password"), { target: { value: confirm } });
    const box = screen.getByRole("checkbox") as HTMLInputElement;
    if (box.checked !== acknowledge) fireEvent.click(box);
  };
  return { fake, onComplete, button, fill };
}

describe("SetupScreen", () => {
  it("focuses the password at start", () => {
    mount();
    expect(document.activeElement).toBe(screen.getByLabelText("Create a master password"));
  });

  it.each([
    ["9 characters, three classes", "Veteran24", "Veteran24", true, true, "Strength: Weak"],
    ["the same beginning with password", "Password9", "Password9", true, false, "Strength: Very weak — Avoid common words and simple sequences."],
    ["7 characters, four classes", "Ab1!xyz", "Ab1!xyz", true, false, "Strength: Very weak — Too short. A master password should be long and unique."],
    ["not confirmed", "Veteran24", "Veteran25", true, false, "Strength: Weak"],
    ["not acknowledged", "Veteran24", "Veteran24", false, false, "Strength: Weak"],
  ])("%s", (_label, password, confirm, ack, enabled, strength) => {
    const { button, fill } = mount();
    fill(password, confirm, ack);
    expect(button().disabled).toBe(!enabled);
    expect(screen.getByText(/^Strength:/).textContent).toBe(strength);
    expect(screen.queryByText("Passwords don't match.") !== null).toBe(password !== confirm);
  });

  it("sends null for a folder of blanks, then completes: the new vault is not a restored one", async () => {
    noteBackupRestored();
    const { fake, button, fill, onComplete } = mount(new FakeBackend().answer("setup", null));
    fill("correct horse battery");
    fireEvent.change(screen.getByLabelText("Data folder (optional)"), { target: { value: "   " } });
    fireEvent.click(button());
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(fake.callsOf("setup")).toEqual([{ password: "correct horse battery", dataDir: null }]);
    expect(backupWasRestored()).toBe(false);
  });

  it("takes the folder from the folder dialog and sends it trimmed", async () => {
    const fake = new FakeBackend().answer("plugin:dialog|open", "/media/me/USB/Vault").answer("setup", null);
    const { button, fill } = mount(fake);
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await waitFor(() => expect((screen.getByLabelText("Data folder (optional)") as HTMLInputElement).value).toBe("/media/me/USB/Vault"));
    expect(fake.callsOf("plugin:dialog|open")).toEqual([{ options: { title: "Choose a folder for your vault", directory: true, multiple: false } }]);
    fill("correct horse battery");
    fireEvent.click(button());
    await waitFor(() => expect(fake.callsOf("setup")).toEqual([{ password: "correct horse battery", dataDir: "/media/me/USB/Vault" }]));
  });

  it("shows a refusal in a red box and keeps the form", async () => {
    noteBackupRestored();
    const fake = new FakeBackend().hold("setup");
    const { button, fill, onComplete } = mount(fake);
    fill("correct horse battery");
    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe("Creating vault…"));
    expect(button().disabled).toBe(true);
    fake.settle("setup", { error: { kind: "alreadyInitialized", message: "A vault already exists on this machine." } });
    expect((await screen.findByRole("alert")).textContent).toBe("A vault already exists on this machine.");
    expect(button().disabled).toBe(false);
    expect((screen.getByLabelText("Create a master password") as HTMLInputElement).value).toBe("correct horse battery");
    expect(onComplete).not.toHaveBeenCalled();
    expect(backupWasRestored()).toBe(true);
  });
});
