// Operations of the application object that the page calls and the
// shell's registry does not declare yet, typed as the page expects them
// (arguments in the order of the back end's declaration). Once the shell
// declares one, it comes in through the generated ops.gen.ts and must leave
// this list: the check at the end fails the type check while a name stands
// in both.
import type {
  CacheCleared,
} from "./types";
import type { Call, Ops } from "./ops.gen";

export interface Planned {
  // Removes the cached project thumbnails and effect previews; answers
  // what went. The settings page offers it only once the shell declares it.
  ClearCache(): Promise<CacheCleared>;
}

export function bindPlanned(call: Call): Planned {
  return {
    ClearCache: () => call("ClearCache", []) as Promise<CacheCleared>,
  };
}

type Both = keyof Planned & keyof Ops;
export const plannedOnly: [Both] extends [never] ? true : { generatedNow: Both } = true;
