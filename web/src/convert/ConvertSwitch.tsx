// The switch between the two converters: the Kestle's library (the service converts) and files on
// this computer (the page converts). Only a user with a Kestle of Sonvella's own service has both.
import { useNavigate } from "react-router";
import { useSession } from "../app/session";
import { Segmented } from "../ui/segmented";

const CHOICES = [
  { value: "library", label: "Your library" },
  { value: "files", label: "Files on this computer" },
] as const;

export function ConvertSwitch({ current }: { current: "library" | "files" }) {
  const { storage, own } = useSession();
  const navigate = useNavigate();
  if (!storage || own) return null;
  return (
    <div className="convert-switch">
      <span className="muted-note">What to convert</span>
      <Segmented label="What to convert" value={current} choices={CHOICES} onChange={(value) => navigate(value === "library" ? "/convert" : "/convert/files")} />
    </div>
  );
}
