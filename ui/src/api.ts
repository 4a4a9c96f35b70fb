// The page's bridge to the native side: the typed commands over the transport.
import { createBridge } from "./bridge";
import { invoke, listen } from "./transport";

export const api = createBridge(invoke, listen);
