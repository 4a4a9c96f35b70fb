// The bridge the screens call, handed down once from the page start (the real
// transport) or from a test (a FakeBackend's bridge).
import { createContext, useContext, type ReactNode } from "react";
import type { Bridge } from "../bridge";

const ApiContext = createContext<Bridge | null>(null);

export function ApiProvider({ api, children }: { api: Bridge; children: ReactNode }) {
  return <ApiContext.Provider value={api}>{children}</ApiContext.Provider>;
}

export function useApi(): Bridge {
  const api = useContext(ApiContext);
  if (!api) throw new Error("useApi outside ApiProvider");
  return api;
}
