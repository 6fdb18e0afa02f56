// The project's board as last read; "board:changed" reads it again.
import { useEffect, useState } from "react";

import { fileURL } from "../../bridge/files";
import { useEvent } from "../../bridge/events";
import { EMPTY_BOARD, readBoard, type Board } from "./board";

export function useBoard(projectId: string): Board {
  const [board, setBoard] = useState<Board>(EMPTY_BOARD);
  const [reads, setReads] = useState(0);
  useEvent("board:changed", (p) => p.projectId === projectId && setReads((n) => n + 1));
  useEffect(() => {
    const url = fileURL(projectId, "board.json");
    if (!url) return;
    let live = true;
    // The time defeats caches between the page and the files address.
    fetch(url + "?t=" + Date.now())
      .then((r) => (r.ok ? r.text() : ""))
      .then((t) => live && setBoard(readBoard(t)))
      .catch(() => live && setBoard(EMPTY_BOARD));
    return () => {
      live = false;
    };
  }, [projectId, reads]);
  return board;
}
