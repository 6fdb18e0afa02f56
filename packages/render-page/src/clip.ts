// Clip shapes are kit shapes, shared with the kit's own components.
export { clipPath } from "../../kit/src/shapes";
