// What the renderer takes from the kit package beyond its public exports,
// in one place: these are internal to the kit, so they are reached by path.
export { treatable as treatableAddress, withFx, replaceFx } from "../../kit/src/files";
export { settled } from "../../kit/src/util";
