import { Tag } from "@lumarel/kit";

// Tags in both app fonts at the sizes posters give buttons and date pills,
// one per 140px row; the last one in a box narrower than its label.
const SIZES = [20, 24, 28, 32, 40, 56];
const FONTS = ["Switzer", "Stack Sans Headline"];

export default function Poster({ t }: { t: unknown }) {
  return (
    <div style={{ position: "absolute", inset: 0, background: "#ffffff" }}>
      {FONTS.map((font, f) =>
        SIZES.map((size, i) => (
          <div key={`${f}-${size}`} style={{ position: "absolute", left: 40 + f * 480, top: 20 + i * 140 }}>
            <Tag text="BOOK NOW" size={size} font={font} t={t} />
          </div>
        )),
      )}
      <div style={{ position: "absolute", left: 40, top: 860, width: 120 }}>
        <Tag text="BOOK NOW" size={28} t={t} />
      </div>
    </div>
  );
}
