// Sets held in React state are replaced, never changed in place.

/** A copy of `set` that holds `item` when `member` is true, and lacks it otherwise. */
export function withMember<T>(set: ReadonlySet<T>, item: T, member: boolean): Set<T> {
  const next = new Set(set);
  if (member) next.add(item);
  else next.delete(item);
  return next;
}
