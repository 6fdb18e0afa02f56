// A poster that names a font file on the web instead of the brand.
const face = `@font-face { font-family: "Web Face"; src: url("https://fonts.example.com/web-face.woff2") format("woff2"); }`;

export default function Poster() {
  return (
    <div style={{ position: "absolute", inset: 0, background: "#f4f1ea" }}>
      <style>{face}</style>
      <div data-layer="title" data-name="Title" style={{ position: "absolute", left: 120, top: 600, fontSize: 64, fontFamily: "Switzer" }}>
        Beach day
      </div>
    </div>
  );
}
