// The selected layers' remaining props as raw fields: switches, numbers,
// colours and texts.
import type { Layer } from "@lumarel/scene";

import { ColourField } from "./ColourPicker";
import { NumberField, Section, SwitchField, TextField } from "./fields";
import { MIXED } from "./look";
import { rawProps } from "./selection";

export function Properties({ layers, write, preview }: { layers: Layer[]; write: (key: string, v: unknown) => void; preview: (key: string, v: unknown) => void }) {
  const fields = rawProps(layers);
  if (!fields.length) return null;
  return (
    <Section title="Properties">
      {fields.map(({ key, kind, value }) => {
        switch (kind) {
          case "switch":
            return <SwitchField key={key} label={key} value={value === MIXED ? MIXED : value === true} onChange={(v) => write(key, v)} />;
          case "number":
            return <NumberField key={key} label={key} value={value === MIXED ? MIXED : typeof value === "number" ? value : undefined} step={typeof value === "number" && !Number.isInteger(value) ? 0.01 : 1} onPreview={(v) => preview(key, v)} onCommit={(v) => write(key, v)} />;
          case "colour":
            return <ColourField key={key} label={key} value={value} onPick={(v) => write(key, v)} />;
          default:
            return <TextField key={key} label={key} value={value === MIXED ? MIXED : typeof value === "string" ? value : ""} onCommit={(v) => write(key, v)} />;
        }
      })}
    </Section>
  );
}
