// The claimed conditions and their ratings, read-only; "Manage" opens the
// benefits panel where they are edited.
import { useEffect, useState } from "react";
import type { Condition } from "../../bridge";
import { useApi } from "../../shell/ApiContext";
import { CardEmpty, CardHeading, SmallButton } from "./parts";

export function ConditionsOverviewCard({ dataVersion, onManage }: { dataVersion: number; onManage: () => void }) {
  const api = useApi();
  const [conditions, setConditions] = useState<Condition[]>([]);
  useEffect(() => {
    let gone = false;
    api.listConditions().then(
      (l) => !gone && setConditions(l),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [api, dataVersion]);
  return (
    <div>
      <CardHeading title="Conditions">
        <SmallButton onClick={onManage}>Manage</SmallButton>
      </CardHeading>
      {conditions.length === 0 ? (
        <CardEmpty>No claimed conditions yet.</CardEmpty>
      ) : (
        <ul className="divide-y divide-[var(--lk-border)]">
          {conditions.map((c) => (
            <li key={c.id} className="flex items-center justify-between gap-2 py-1.5 text-sm">
              <span className="min-w-0 break-words">{c.name}</span>
              <span className="shrink-0 font-semibold">{c.vaRating !== null ? `${c.vaRating}%` : <>
                    <span aria-hidden="true">—</span>
                    <span className="sr-only">No rating</span>
                  </>}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
