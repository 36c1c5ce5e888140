// A new password typed twice, with its checks shown live.
import { useId, useState } from "react";
import { passwordChecks } from "./flow";

export function PasswordField({
  label,
  value,
  onChange,
  placeholder,
  autoComplete,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  autoComplete: string;
}) {
  const id = useId();
  const [shown, setShown] = useState(false);
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <div className="password-field">
        <input
          id={id}
          type={shown ? "text" : "password"}
          value={value}
          placeholder={placeholder}
          autoComplete={autoComplete}
          onChange={(event) => onChange(event.target.value)}
        />
        <button type="button" className="button is-quiet is-small" onClick={() => setShown((was) => !was)}>
          {shown ? "Hide" : "Show"}
        </button>
      </div>
    </div>
  );
}

export function PasswordPair({
  label = "New password",
  password,
  confirmation,
  onPassword,
  onConfirmation,
  tried,
}: {
  label?: string;
  password: string;
  confirmation: string;
  onPassword: (value: string) => void;
  onConfirmation: (value: string) => void;
  tried: boolean;
}) {
  const checks = passwordChecks(password, confirmation);
  const item = (done: boolean, text: string) => (
    <li className={done ? "check is-done" : tried ? "check is-error" : "check"}>
      {text} <span className="visually-hidden">{done ? "(done)" : "(not yet)"}</span>
    </li>
  );
  return (
    <>
      <PasswordField label={label} value={password} onChange={onPassword} autoComplete="new-password" />
      <PasswordField label="Confirm password" value={confirmation} onChange={onConfirmation} autoComplete="new-password" />
      <ul className="checks">
        {item(checks.long, "At least 8 characters")}
        {item(checks.match, "Passwords match")}
      </ul>
    </>
  );
}
