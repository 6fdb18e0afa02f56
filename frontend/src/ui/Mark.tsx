// The house mark: a blue quarter-rounded block on top of an ink block in a
// 48 x 48 box, and the word mark "Lumarel" with " by Ondrel" lighter.

export function Mark({ size = 24, title }: { size?: number; title?: string }) {
  return (
    <svg
      className="mark"
      width={size}
      height={size}
      viewBox="0 0 48 48"
      role={title ? "img" : undefined}
      aria-hidden={title ? undefined : true}
      aria-label={title}
    >
      <path d="M6 6h18a18 18 0 0 1 18 18v0H6z" fill="#3861f9" />
      <rect x="6" y="27" width="36" height="15" fill="var(--mark-ink, #0b0b0c)" />
    </svg>
  );
}

export function WordMark() {
  return (
    <span className="wordmark">
      Lumarel<span className="wordmark-by"> by Ondrel</span>
    </span>
  );
}
