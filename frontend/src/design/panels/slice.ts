// The side panels' part of the design page's state: the project's brand
// as the panels show it, and the picker's recent colours.
import type { Brand, Family } from "../../bridge/types";
import { readRecent } from "./colour";

export interface BrandSlice {
  brandDoc: Brand | null;
  brandError: string;
  recent: string[];
  families: Family[] | null; // web-font families, read once per page
}

export const brandSlice = (): BrandSlice => ({
  brandDoc: null,
  brandError: "",
  recent: readRecent(),
  families: null,
});
