// A reader that never runs two reads at once. soon() gathers a burst of
// requests into one read after a short delay; now() reads at once; a
// request made while a read runs gets one more read after it. A read
// answers how to apply what it read; when the data changed on the page
// meanwhile (stale()), that is dropped and the read runs again.
export interface Reader {
  soon(): void;
  now(): void;
  stale(): void;
  stop(): void;
}

export function serialReader(read: () => Promise<() => void>, delayMs: number): Reader {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let running = false;
  let again = false;
  let changed = false;
  let stopped = false;

  const start = () => {
    clearTimeout(timer);
    timer = undefined;
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    changed = false;
    read().then(
      (apply) => {
        running = false;
        if (stopped) return;
        if (changed) again = true;
        else apply();
        if (again) {
          again = false;
          start();
        }
      },
      () => {
        running = false;
        if (again && !stopped) {
          again = false;
          start();
        }
      },
    );
  };

  return {
    soon() {
      if (stopped) return;
      if (running) again = true;
      else timer ??= setTimeout(start, delayMs);
    },
    now: start,
    stale() {
      changed = true;
    },
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
  };
}
