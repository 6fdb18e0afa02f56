// Small pieces that show the agent's state.
import { badge } from "./status";

export function StateBadge({ state }: { state: string }) {
  const b = badge(state);
  return <span className={`badge tone-${b.tone}`}>{b.text}</span>;
}
