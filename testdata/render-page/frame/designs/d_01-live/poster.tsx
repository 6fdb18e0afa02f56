export default function Poster() {
  return (
    <div style={{ position: "absolute", inset: 0, background: "#f4f1ea", fontFamily: "Switzer" }}>
      <div data-layer="title" data-name="Title" style={{ position: "absolute", left: 80, top: 80, fontSize: 64 }}>
        Spring sale
      </div>
      <div style={{ position: "absolute", left: 80, top: 400, width: 300, height: 200 }}>
        <span style={{ fontSize: 32 }}>Fine print</span>
      </div>
    </div>
  );
}
