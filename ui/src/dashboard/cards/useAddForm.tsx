// A card whose list grows by a form in the card: "+ Add" in its heading opens
// the form, and once the form closes (saved or cancelled) or an item goes, the
// keyboard focus returns to "+ Add".
import { useState } from "react";
import { usePendingFocus } from "../../lib/usePendingFocus";
import { CardHeading, SmallButton } from "./parts";

/** `changed` reloads the card after a save (useCardList's). */
export function useAddForm(changed: () => void) {
  const [adding, setAdding] = useState(false);
  const focus = usePendingFocus();
  const toAdd = () => focus.focus("add");
  const close = () => {
    setAdding(false);
    toAdd();
  };
  return {
    adding,
    open: () => setAdding(true),
    /** The form was cancelled. */
    close,
    /** The form saved: it closes and the card reloads. */
    saved: () => {
      close();
      changed();
    },
    /** Focus returns to "+ Add" (an item went). */
    toAdd,
    /** For the card's other focus moves; its root is the card's. */
    focus,
  };
}

/** The card's heading with "+ Add" while the form is closed. */
export function AddCardHeading({ title, form }: { title: string; form: { adding: boolean; open: () => void } }) {
  return (
    <CardHeading title={title}>
      {!form.adding && (
        <SmallButton onClick={form.open} data-focus-key="add">
          + Add
        </SmallButton>
      )}
    </CardHeading>
  );
}
