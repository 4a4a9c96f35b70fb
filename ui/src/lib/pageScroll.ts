// While a dialog or a side panel is open, the page behind it stays where it is:
// the wheel over the dimmed backdrop, or over a dialog already at its end, moves
// nothing. The scroll bar that goes away while held leaves its width as padding,
// so nothing behind the backdrop shifts sideways.
let holders = 0;
let saved: { overflow: string; paddingRight: string } | null = null;

/** Holds the page's scrolling until the returned function is called (holds nest). */
export function holdPageScroll(): () => void {
  const root = document.documentElement;
  if (holders === 0) {
    const scrollBar = window.innerWidth - root.clientWidth;
    saved = { overflow: root.style.overflow, paddingRight: root.style.paddingRight };
    root.style.overflow = "hidden";
    if (scrollBar > 0) root.style.paddingRight = `${scrollBar}px`;
  }
  holders += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders -= 1;
    if (holders === 0 && saved) {
      root.style.overflow = saved.overflow;
      root.style.paddingRight = saved.paddingRight;
      saved = null;
    }
  };
}
