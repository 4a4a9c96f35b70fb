// Components that start a call guard their state updates with this: a late
// answer never updates a screen that is no longer shown.
import { useEffect, useRef } from "react";

export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
