// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createBridge } from "./bridge";
import { FakeBackend } from "./fakeBackend";
import { StatusScreen } from "./StatusScreen";

afterEach(cleanup);

function mount(fake: FakeBackend) {
  render(<StatusScreen api={createBridge(fake.invoke, fake.listen)} />);
}

describe("StatusScreen", () => {
  it("shows loading, then what app_status says", async () => {
    const fake = new FakeBackend();
    mount(fake);
    expect(screen.getByRole("status").textContent).toBe("Loading…");
    expect((await screen.findByTestId("status-initialized")).textContent).toBe("No");
    expect(screen.getByTestId("status-unlocked").textContent).toBe("No");
    expect(screen.getByTestId("status-data-dir").textContent).toBe("Not chosen yet");
  });

  it("shows the vault folder of an open vault", async () => {
    mount(new FakeBackend({ unlocked: true, dataDir: "/srv/vault" }));
    expect((await screen.findByTestId("status-data-dir")).textContent).toBe("/srv/vault");
    expect(screen.getByTestId("status-unlocked").textContent).toBe("Yes");
  });

  it.each([
    ["an error object", { kind: "io", message: "File error: permission denied" }, "File error: permission denied"],
    ["a plain-text rejection", "Command app_status not found", "Command app_status not found"],
  ])("shows the start failure for %s, and recovers on Refresh", async (_label, error, text) => {
    const fake = new FakeBackend();
    fake.fail("app_status", error);
    mount(fake);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Larkspindle couldn't start");
    expect(screen.getByTestId("start-error").textContent).toBe(text);
    fake.restore("app_status");
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect((await screen.findByTestId("status-initialized")).textContent).toBe("No");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
