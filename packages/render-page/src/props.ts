export { resolveProps, resolveRecipe } from "../../kit/src/props";
