// @vitest-environment jsdom
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { renderWith } from "../testSupport";
import { MISSING_PRINT_AREA, PRINT_DELAY_MS, PrintPortal, usePrintJob } from "./PrintPortal";
import { ApiProvider } from "../shell/ApiContext";
import { useEffect } from "react";

const ZOOM = "plugin:webview|set_webview_zoom";

function addPrintRoot() {
  const el = document.createElement("div");
  el.id = "print-root";
  document.body.appendChild(el);
  return el;
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
});
afterEach(() => {
  vi.useRealTimers();
  cleanup();
  document.getElementById("print-root")?.remove();
  delete (window as { __LARK__?: unknown }).__LARK__;
});

describe("PrintPortal", () => {
  it("renders the view into the print area, then exports with the destination alone", async () => {
    const root = addPrintRoot();
    const seen: string[] = [];
    const fake = new FakeBackend().answer("export_journal_pdf", () => {
      seen.push(root.textContent ?? "");
      return null;
    });
    const done = vi.fn();
    renderWith(fake, <PrintPortal view={<p>Knee pain</p>} destPath="/tmp/a.pdf" onDone={done} />);
    expect(root.textContent).toBe("Knee pain");
    await waitFor(() => expect(done).toHaveBeenCalledWith(null));
    expect(fake.calls.map((c) => c.cmd)).toEqual(["export_journal_pdf"]);
    expect(fake.callsOf("export_journal_pdf")).toEqual([{ destPath: "/tmp/a.pdf" }]);
    expect(seen).toEqual(["Knee pain"]);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("reports a missing print area at once and calls nothing", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = new FakeBackend();
    const done = vi.fn();
    renderWith(fake, <PrintPortal view={<p>x</p>} destPath="/tmp/a.pdf" onDone={done} />);
    expect(done).toHaveBeenCalledWith(MISSING_PRINT_AREA);
    // Past the moment a capture would start.
    await act(() => vi.advanceTimersByTimeAsync(PRINT_DELAY_MS * 2));
    expect(fake.calls).toEqual([]);
  });

  it("ignores everything once it goes away before the capture", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    addPrintRoot();
    const fake = new FakeBackend().answer("export_journal_pdf", null);
    const done = vi.fn();
    const { unmount } = renderWith(fake, <PrintPortal view={<p>x</p>} destPath="/tmp/a.pdf" onDone={done} />);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(PRINT_DELAY_MS * 2));
    expect(fake.calls).toEqual([]);
    expect(done).not.toHaveBeenCalled();
  });

  it.each([
    ["succeeds", null, null],
    ["fails", { kind: "io", message: "PDF export failed: no file printer is available" }, "PDF export failed: no file printer is available"],
  ])("captures at 100 %% and restores a stored 150 %% when the export %s", async (_, failure, expected) => {
    addPrintRoot();
    localStorage.setItem("tamrick.zoom", "150");
    const fake = new FakeBackend().answer(ZOOM, null);
    if (failure) fake.fail("export_journal_pdf", failure);
    else fake.answer("export_journal_pdf", null);
    const done = vi.fn();
    renderWith(fake, <PrintPortal view={<p>x</p>} destPath="/tmp/a.pdf" onDone={done} />);
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(done).toHaveBeenCalledWith(expected);
    expect(fake.names()).toEqual([ZOOM, "export_journal_pdf", ZOOM]);
    expect(fake.callsOf(ZOOM)).toEqual([{ value: 1 }, { value: 1.5 }]);
  });

  it("still exports and restores when the zoom cannot be changed", async () => {
    addPrintRoot();
    localStorage.setItem("tamrick.zoom", "125");
    const fake = new FakeBackend().fail(ZOOM, "not allowed").answer("export_journal_pdf", null);
    const done = vi.fn();
    renderWith(fake, <PrintPortal view={<p>x</p>} destPath="/tmp/a.pdf" onDone={done} />);
    await waitFor(() => expect(done).toHaveBeenCalledWith(null));
    expect(fake.callsOf(ZOOM)).toEqual([{ value: 1 }, { value: 1.25 }]);
  });

  it("measures one sheet where the window captures sized pages, and drops the capture class after", async () => {
    window.__LARK__ = { base: "", key: "", capabilities: { platform: "macos", sizedPdfCapture: true } };
    const root = addPrintRoot();
    root.getBoundingClientRect = () => ({ width: 816, height: 2000.2 }) as DOMRect;
    let capturing: boolean | null = null;
    const fake = new FakeBackend().answer("export_journal_pdf", () => {
      capturing = document.documentElement.classList.contains("pdf-capturing");
      return null;
    });
    const done = vi.fn();
    renderWith(fake, <PrintPortal view={<p>x</p>} destPath="/tmp/a.pdf" onDone={done} />);
    await waitFor(() => expect(done).toHaveBeenCalledWith(null));
    expect(fake.callsOf("export_journal_pdf")).toEqual([{ destPath: "/tmp/a.pdf", pageWidth: 816, pageHeight: 2001 }]);
    expect(capturing).toBe(true);
    expect(document.documentElement.classList.contains("pdf-capturing")).toBe(false);
  });
});

describe("usePrintJob", () => {
  it("resolves each print with its own outcome and clears the print area after", async () => {
    const root = addPrintRoot();
    const fake = new FakeBackend().answer("export_journal_pdf", (a) => {
      if (a.destPath === "/bad.pdf") throw { kind: "io", message: "Couldn't save the PDF: Permission denied" };
      return null;
    });
    const outcomes: (string | null)[] = [];
    function Screen() {
      const job = usePrintJob();
      useEffect(() => {
        (async () => {
          outcomes.push(await job.print(<p>one</p>, "/ok.pdf"));
          outcomes.push(await job.print(<p>two</p>, "/bad.pdf"));
        })();
      }, []);
      return <>{job.portal}</>;
    }
    render(
      <ApiProvider api={fake.api}>
        <Screen />
      </ApiProvider>,
    );
    await waitFor(() => expect(outcomes).toEqual([null, "Couldn't save the PDF: Permission denied"]));
    await act(async () => {});
    expect(root.textContent).toBe("");
  });
});
