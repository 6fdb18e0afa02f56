// The agent's questions in the thread: a row per choice (arrow keys move,
// Enter picks, Enter on the picked row submits), an own-words field where
// allowed, and once answered, the line that was sent; a question the agent
// stopped waiting for folds to "Not answered".
import { useRef, useState, type KeyboardEvent } from "react";

import type { Question } from "../../bridge/types";
import { answer } from "./actions";
import type { Item } from "./merge";
import { useImage } from "./useImage";

export const OWN_WORDS = "Something else, in your words";

interface Pick {
  choice?: string; // choice id
  text?: string; // own words
}

// answersOf turns the picks into what the agent gets and the line shown;
// null until every question has a choice or words.
export function answersOf(questions: Question[], picks: Record<string, Pick>): { answers: Record<string, string>; line: string } | null {
  const answers: Record<string, string> = {};
  const said: string[] = [];
  for (const q of questions) {
    const p = picks[q.id];
    const text = p?.text?.trim();
    const choice = q.choices.find((c) => c.id === p?.choice);
    if (text) {
      answers[q.id] = text;
      said.push(text);
    } else if (choice) {
      answers[q.id] = choice.id;
      said.push(choice.label);
    } else return null;
  }
  return { answers, line: said.join(", ") };
}

export function QuestionForm({ item }: { item: Item }) {
  const questions = item.questions ?? [];
  const [picks, setPicks] = useState<Record<string, Pick>>({});
  const image = useImage();
  const form = useRef<HTMLDivElement>(null);
  const ready = answersOf(questions, picks);
  const submit = () => {
    if (ready) void answer(item.id, ready.answers, ready.line);
  };

  if (item.answered !== undefined) {
    return (
      <div className="item question answered">
        {item.intro && <p>{item.intro}</p>}
        <p>
          <span className="check" aria-hidden>
            ✓
          </span>
          {item.answered}
        </p>
      </div>
    );
  }

  // The agent stopped waiting (it went away, or the time ran out): nothing
  // to answer any more.
  if (item.status === "ended") {
    return (
      <div className="item question answered">
        {item.intro && <p>{item.intro}</p>}
        <p className="muted">Not answered</p>
      </div>
    );
  }

  const onRowKey = (e: KeyboardEvent<HTMLDivElement>, q: Question, i: number) => {
    const rowsOf = (e.currentTarget.parentElement?.querySelectorAll<HTMLElement>("[role=radio]") ?? []) as ArrayLike<HTMLElement>;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = rowsOf.length;
      rowsOf[(i + (e.key === "ArrowDown" ? 1 : n - 1)) % n]?.focus();
    } else if (e.key === "Enter") {
      e.preventDefault();
      const id = q.choices[i].id;
      if (picks[q.id]?.choice === id && !picks[q.id]?.text) submit();
      else setPicks({ ...picks, [q.id]: { choice: id } });
    }
  };

  return (
    <div className="item question" ref={form}>
      {item.intro && <p>{item.intro}</p>}
      {questions.map((q) => (
        <fieldset key={q.id} className="question-block">
          <legend>{q.text}</legend>
          <div role="radiogroup" aria-label={q.text}>
            {q.choices.map((c, i) => {
              const on = picks[q.id]?.choice === c.id;
              return (
                <div
                  key={c.id}
                  role="radio"
                  aria-checked={on}
                  tabIndex={on || (!picks[q.id]?.choice && i === 0) ? 0 : -1}
                  className="choice"
                  onClick={() => setPicks({ ...picks, [q.id]: { choice: c.id } })}
                  onKeyDown={(e) => onRowKey(e, q, i)}
                >
                  <span className="radio" aria-hidden />
                  {image(c.image) && <img src={image(c.image)} alt="" />}
                  <span>{c.label}</span>
                </div>
              );
            })}
          </div>
          {q.free && (
            <input
              className="own-words"
              placeholder={OWN_WORDS}
              aria-label={OWN_WORDS}
              value={picks[q.id]?.text ?? ""}
              onChange={(e) => setPicks({ ...picks, [q.id]: { text: e.target.value } })}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  submit();
                }
              }}
            />
          )}
        </fieldset>
      ))}
      <button type="button" className="button primary" disabled={!ready} onClick={submit}>
        Submit
      </button>
    </div>
  );
}
