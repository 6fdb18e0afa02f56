// A whole poster in code: a green field with one line of text.
export default function Poster() {
  return (
    <div style={{ position: "absolute", inset: 0, background: "#0a7f3f", fontFamily: "Switzer" }}>
      <div data-layer="title" data-name="Title" style={{ position: "absolute", left: 120, top: 1100, fontSize: 72, color: "#ffffff" }}>
        Summer sale
      </div>
    </div>
  );
}
