// A native event listened to while a screen is mounted.
import { useEffect, useRef } from "react";
import type { EventName } from "../bridge";
import { useApi } from "./ApiContext";

/** Listens to a native event while mounted; a registration that completes after unmount is undone at once. */
export function useNativeEvent(active: boolean, name: EventName, handler: () => void) {
  const api = useApi();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    let gone = false;
    let stop: (() => void) | null = null;
    api.listen(name, () => latest.current()).then(
      (s) => (gone ? s() : (stop = s)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [active, api, name]);
}
