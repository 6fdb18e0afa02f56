// useEvent keeps a component subscribed to one of the shell's events while
// it is mounted; the latest handler always runs.
import { useEffect, useRef } from "react";

import { on } from "./bridge";
import type { EventName, Events } from "./ops.gen";

export function useEvent<E extends EventName>(name: E, handler: (payload: Events[E]) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => on(name, (p) => latest.current(p)), [name]);
}
