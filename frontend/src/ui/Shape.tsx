// A decorative picture in its light and dark versions; the theme shows one.
export function Shape({ kind, className }: { kind: "pen" | "cursor"; className?: string }) {
  return (
    <span className={className ? `shape ${className}` : "shape"} aria-hidden="true">
      <img className="shape-light" src={`/shapes/${kind}-light.svg`} alt="" />
      <img className="shape-dark" src={`/shapes/${kind}-dark.svg`} alt="" />
    </span>
  );
}
