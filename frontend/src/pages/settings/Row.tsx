import type { ReactNode } from "react";

// One labelled row of a settings card.
export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="row" role="group" aria-label={label}>
      <span className="row-label">{label}</span>
      <span className="row-value">{children}</span>
    </div>
  );
}
