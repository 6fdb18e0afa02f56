// What the renderer takes from the kit package, in one place. The address
// helpers are internal to the kit, so they are reached by path.
export { REGISTRY, SVG_KITS } from "@lumarel/kit";
export { treatable as treatableAddress, withFx, replaceFx } from "../../kit/src/files";
