// Two or three choices side by side, one pressed, drawn as one pill: the shared look of a small choice.
// It is a radio group to the keys too: Tab stops on the chosen one, the arrows move the choice.
import { useRef, type KeyboardEvent } from "react";

/** The choice an arrow key moves to from `index` among `count`, wrapping; none for other keys. */
export function arrowChoice(key: string, index: number, count: number): number | undefined {
  if (key === "ArrowRight" || key === "ArrowDown") return (index + 1) % count;
  if (key === "ArrowLeft" || key === "ArrowUp") return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return undefined;
}

/** Two or three choices side by side, one pressed: On/Off, Show/Hide, System/Light/Dark. */
export function Segmented<T extends string>({
  label,
  value,
  choices,
  onChange,
  disabled = false,
}: {
  label: string;
  value: T;
  choices: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = Math.max(0, choices.findIndex((choice) => choice.value === value));
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = arrowChoice(event.key, chosen, choices.length);
    if (target === undefined || disabled) return;
    event.preventDefault();
    buttons.current[target]?.focus();
    if (target !== chosen) onChange(choices[target].value);
  };
  return (
    <div className="segmented" role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      {choices.map((choice, index) => (
        <button
          key={choice.value}
          ref={(element) => {
            buttons.current[index] = element;
          }}
          type="button"
          role="radio"
          aria-checked={choice.value === value}
          tabIndex={index === chosen ? 0 : -1}
          disabled={disabled}
          className={choice.value === value ? "segment is-on" : "segment"}
          onClick={() => choice.value !== value && onChange(choice.value)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}
