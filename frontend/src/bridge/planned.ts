// Operations of the application object that the page calls and the
// shell's registry does not declare yet, typed as the page expects them
// (arguments in the order of the back end's declaration). Once the shell
// declares one, it comes in through the generated ops.gen.ts and must leave
// this list: the check at the end fails the type check while a name stands
// in both.
import type { Call, Ops } from "./ops.gen";

export interface Planned {}

export function bindPlanned(_call: Call): Planned {
  return {};
}

type Both = keyof Planned & keyof Ops;
export const plannedOnly: [Both] extends [never] ? true : { generatedNow: Both } = true;
