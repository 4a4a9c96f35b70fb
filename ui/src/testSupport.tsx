// Rendering a screen for a component test: the screen gets the bridge of a
// FakeBackend that holds only the answers the test gave it.
import { render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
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
