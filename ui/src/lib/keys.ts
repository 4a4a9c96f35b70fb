// Which key a keyboard event is about. WebKitGTK sends some keys with the name
// "Unidentified": Tab and Shift+Tab among them (the latter comes from the
// keyboard as ISO_Left_Tab, which has no web name), with the key's place in
// `code` ("Tab"). For the keys that type no character the place names the key
// on every layout, so the place stands in for the missing name; a letter's
// place is never used (on another layout it is another letter).

/** Places whose key is the same on every keyboard layout, with the key's name. */
const NAMED_PLACES: Record<string, string> = {
  Tab: "Tab",
  Enter: "Enter",
  NumpadEnter: "Enter",
  Escape: "Escape",
  ArrowUp: "ArrowUp",
  ArrowDown: "ArrowDown",
  ArrowLeft: "ArrowLeft",
  ArrowRight: "ArrowRight",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  Delete: "Delete",
  Backspace: "Backspace",
  Space: " ",
};

type KeyLike = Pick<KeyboardEvent, "key" | "code">;

/** The key's name (`KeyboardEvent.key`), from its place where the name is missing. */
export function keyName(e: KeyLike): string {
  if (e.key && e.key !== "Unidentified") return e.key;
  return NAMED_PLACES[e.code] ?? e.key ?? "";
}

/** Tab or Shift+Tab (tell them apart by `shiftKey`). */
export function isTabKey(e: KeyLike): boolean {
  return keyName(e) === "Tab";
}
