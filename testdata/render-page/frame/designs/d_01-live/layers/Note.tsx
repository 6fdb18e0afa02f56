export default function Note(p: { text: string }) {
  return <div style={{ fontFamily: "Switzer", fontSize: 40 }}>{p.text}</div>;
}
