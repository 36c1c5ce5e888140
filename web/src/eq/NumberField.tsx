// A number field of the equaliser panel: typed values commit at once when they are valid, Up and
// Down step, and a horizontal drag on the field changes the value one step per 2 px.
import { useRef, useState } from "react";
import { DRAG_START_PX, fieldText, parseFieldNumber, PX_PER_STEP, stepField, stepScale, type FieldRule } from "./panel_math";

export function NumberField({
  label,
  value,
  rule,
  unit,
  tip,
  disabled,
  onCommit,
}: {
  label: string;
  value: number;
  rule: FieldRule;
  unit?: string;
  tip?: string;
  disabled?: boolean;
  /** A changed value, with the gesture of a drag ("drag-num-{time}") or none for typing and keys. */
  onCommit: (value: number, dragGesture?: string) => void;
}) {
  const shown = fieldText(value, rule);
  // What the user typed, kept only while the field has the focus; otherwise the value shows.
  const [typed, setTyped] = useState<string | null>(null);
  const [invalid, setInvalid] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const drag = useRef<{ x: number; start: number; moved: boolean; gesture: string; pointer: number } | null>(null);
  const commit = (next: number, gesture?: string) => {
    if (next !== value) onCommit(next, gesture);
  };
  return (
    <span className="number-field-wrap" title={tip}>
      <input
        ref={input}
        aria-label={label}
        className={invalid ? "number-field is-invalid" : "number-field"}
        value={typed ?? shown}
        disabled={disabled}
        inputMode="decimal"
        onFocus={() => setTyped(shown)}
        onChange={(event) => {
          setTyped(event.target.value);
          const parsed = parseFieldNumber(event.target.value, rule);
          setInvalid(parsed === null);
          if (parsed !== null) commit(parsed);
        }}
        onBlur={() => {
          setTyped(null);
          setInvalid(false);
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.currentTarget.blur();
            return;
          }
          if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
          event.preventDefault();
          const steps = (event.key === "ArrowUp" ? 1 : -1) * stepScale(event.shiftKey, event.altKey);
          const next = stepField(value, steps, rule);
          setInvalid(false);
          setTyped(fieldText(next, rule));
          commit(next);
        }}
        onPointerDown={(event) => {
          if (disabled || event.button !== 0 || document.activeElement === event.currentTarget) return;
          // The press is held until it proves to be a drag or a click.
          event.preventDefault();
          drag.current = { x: event.clientX, start: value, moved: false, gesture: `drag-num-${Date.now()}`, pointer: event.pointerId };
          event.currentTarget.setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={(event) => {
          const current = drag.current;
          if (!current || current.pointer !== event.pointerId) return;
          const dx = event.clientX - current.x;
          if (!current.moved && Math.abs(dx) < DRAG_START_PX) return;
          current.moved = true;
          const steps = Math.round(dx / PX_PER_STEP) * stepScale(event.shiftKey, event.altKey);
          commit(stepField(current.start, steps, rule), current.gesture);
        }}
        onPointerUp={(event) => {
          const current = drag.current;
          drag.current = null;
          if (!current || current.moved) return;
          event.currentTarget.focus();
          event.currentTarget.select();
        }}
        onPointerCancel={() => (drag.current = null)}
      />
      {unit && <span className="number-field-unit">{unit}</span>}
    </span>
  );
}
