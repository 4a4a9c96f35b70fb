// Rendering a screen for a component test: the screen gets the bridge of a
// FakeBackend that holds only the answers the test gave it.
import { cleanup, render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { afterEach, beforeEach } from "vitest";
import type { Document } from "./bridge";
import { FakeBackend } from "./fakeBackend";
import { ApiProvider } from "./shell/ApiContext";

export function renderWith(fake: FakeBackend, ui: ReactElement) {
  // A wrapper rather than a parent, so that rerender keeps the provider.
  return render(ui, { wrapper: ({ children }: { children: ReactNode }) => <ApiProvider api={fake.api}>{children}</ApiProvider> });
}

/** The answers every lock screen reads when it opens: nothing saved, no fingerprint. */
export function lockScreenBasics(fake: FakeBackend): FakeBackend {
  return fake
    .answer("plugin:app|version", "0.90.13")
    .answer("remember_status", false)
    .answer("get_remember_touchid", false)
    .answer("biometry_available", null);
}

/** A document record as the native side answers it: no file, category "Other", no tags, unless `extra` says otherwise. */
export function documentRecord(id: number, title: string, extra: Partial<Document> = {}): Document {
  return {
    id,
    title,
    category: "Other",
    categories: ["Other"],
    fileBlobPath: "",
    originalFilename: null,
    mimeType: null,
    fileSize: null,
    docDate: null,
    addedAt: "2025-01-01T00:00:00Z",
    notes: null,
    isFavorite: false,
    relatedConditionId: null,
    tags: [],
    ...extra,
  };
}

/** A document filed under one category, with a stored file unless `withFile` is false: what the exports copy. */
export function filedDocument(id: number, category: string, withFile = true): Document {
  return documentRecord(id, `Doc ${id}`, { category, categories: [category], fileBlobPath: withFile ? `blobs/${id}.trb` : "", addedAt: "2026-01-01T00:00:00Z" });
}

/**
 * For a file whose screens print: the element the page's HTML holds for print
 * views is there in each test, and after it the screen is unmounted and the
 * element goes.
 */
export function printRootInEachTest() {
  beforeEach(() => {
    const root = document.createElement("div");
    root.id = "print-root";
    document.body.appendChild(root);
  });
  afterEach(() => {
    cleanup();
    document.getElementById("print-root")?.remove();
  });
}
