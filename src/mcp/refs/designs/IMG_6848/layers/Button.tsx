import { Tag } from "@lumarel/kit";

// A button or date pill: the kit's Tag at the layer's place.
export default function Button(p: Record<string, unknown>) {
  return <Tag {...p} />;
}
