// The e-mail field of the sign-in screens.
import { useId, type ReactNode } from "react";

export function EmailField({
  value,
  onChange,
  readOnly = false,
  note,
}: {
  value: string;
  onChange: (value: string) => void;
  readOnly?: boolean;
  note?: ReactNode;
}) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>Email</label>
      <input id={id} type="email" autoComplete="email" value={value} readOnly={readOnly} onChange={(event) => onChange(event.target.value)} />
      {note && <p className="field-note">{note}</p>}
    </div>
  );
}
