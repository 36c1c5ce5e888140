// The settings page (loaded on demand): the account it belongs to and the theme.
import { useParams } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { setTheme, useTheme, type ThemeChoice } from "../services/theme";

const THEMES: { value: ThemeChoice; label: string }[] = [
  { value: "system", label: "Match the system" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export default function SettingsPage() {
  const { page } = useParams();
  const { user } = useSession();
  const theme = useTheme();
  useDocumentTitle("Settings");
  return (
    <section className="page settings-page" data-subpage={page ?? ""}>
      <h2 className="page-title">Settings</h2>
      {user && (
        <p className="page-note">
          Signed in as {user.username}
          {user.email ? ` (${user.email})` : ""}
        </p>
      )}
      <fieldset className="choice-group">
        <legend>Theme</legend>
        {THEMES.map((choice) => (
          <label key={choice.value} className="choice">
            <input
              type="radio"
              name="theme"
              value={choice.value}
              checked={theme === choice.value}
              onChange={() => setTheme(choice.value)}
            />
            {choice.label}
          </label>
        ))}
      </fieldset>
    </section>
  );
}
