import { useEffect, useState } from "react";

// A poster with named parts (one named like a numbered part), an unnamed
// text inside a named group, boxes at fractions of a pixel, and a width
// that the test can change without any message.
export default function Poster() {
  const [w, setW] = useState(300);
  useEffect(() => {
    (window as any).__grow = () => setW((v) => v + 100);
  }, []);
  return (
    <div style={{ position: "absolute", inset: 0, background: "#f4f1ea", fontFamily: "Switzer" }}>
      <div data-layer="price" data-name="Price" style={{ position: "absolute", left: 80.26, top: 600.04, fontSize: 48 }}>
        5 €
      </div>
      <div data-layer="part-1" style={{ position: "absolute", left: 80, top: 720, fontSize: 24 }}>
        Named like a number
      </div>
      <div data-layer="fine" style={{ position: "absolute", left: 80, top: 900, width: w, height: 100 }}>
        <span style={{ fontSize: 32 }}>Fine print</span>
      </div>
    </div>
  );
}
