// Pieces both delete dialogs draw: the warning with what happens, and the confirmation word.
import { TriangleAlert } from "lucide-react";
import { useId } from "react";

export function DeleteWarning({ headline, lines }: { headline: string; lines: string[] }) {
  return (
    <div className="delete-warning" role="note">
      <p className="delete-warning-head">
        <TriangleAlert size={16} aria-hidden="true" /> {headline}
      </p>
      <p className="delete-what">What happens</p>
      <ul>
        {lines.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
    </div>
  );
}

export function ConfirmWordField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>Type delete to confirm</label>
      <input id={id} className="edit-input" value={value} autoComplete="off" onChange={(event) => onChange(event.target.value)} />
    </div>
  );
}
