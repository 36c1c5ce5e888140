// /updates: every what's-new entry, the new ones marked, and the switch for the pop-up. Inside the
// settings frame for a signed-in user, a page of its own otherwise.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState, type ReactNode } from "react";
import { useSession } from "../app/session";
import { authStatusQuery, desktopInfoQuery } from "../cache/keys";
import { UpdateCheck } from "../native/UpdateCheck";
import { SimplePage } from "../pages/SimplePage";
import { entryFilter, newestEntryId, whatsNewEntries } from "./whats_new";
import { useSaveWhatsNew, useWhatsNewState } from "./whats_new_state";
import { WhatsNewItem } from "./WhatsNewEntries";
import { ON_OFF, SettingRow, SettingsSection, SettingsShell } from "./SettingsShell";
import { Segmented } from "../ui/segmented";
import "./settings.css";

export default function UpdatesPage() {
  const { user, visitor, own } = useSession();
  const status = useQuery(authStatusQuery());
  const { state, onAccount } = useWhatsNewState();
  const save = useSaveWhatsNew();
  const newest = newestEntryId();
  const [seenAtOpen] = useState(() => state.seen ?? newest);
  useEffect(() => {
    if (state.seen !== null && state.seen < newest) void save({ seen: newest });
    // Once, for the state the page opened with.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const info = useQuery(desktopInfoQuery(true));
  const filter = entryFilter(own, status.isSuccess, user?.kestle ?? false);
  const entries = filter ? whatsNewEntries.filter(filter) : whatsNewEntries;
  const content: ReactNode = (
    <>
      <SettingsSection heading="What's new" anchor="whats-new">
        <SettingRow
          label="Show what's new after an update"
          note={
            (state.off ? "Off. Updates are still listed here." : "When Sonvella updates, a short note lists what changed.") +
            (onAccount ? " For your account on every device." : " Kept on this computer, for the window and every browser.")
          }
        >
          <Segmented label="Show what's new after an update" value={state.off ? "off" : "on"} choices={ON_OFF} onChange={(value) => void save({ off: value === "off" })} />
        </SettingRow>
      </SettingsSection>
      <SettingsSection heading="Sonvella app" anchor="app">
        <p>
          {info.data?.version ? `Version ${info.data.version}. ` : ""}
          Sonvella checks for updates every hour.
        </p>
        <UpdateCheck />
      </SettingsSection>
      <div className="whats-new-list">
        {entries.map((entry) => (
          <WhatsNewItem key={entry.id} entry={entry} isNew={entry.id > seenAtOpen} />
        ))}
      </div>
    </>
  );
  if (visitor) return <SimplePage title="Updates">{content}</SimplePage>;
  return (
    <SettingsShell current="updates" title="Updates">
      {content}
    </SettingsShell>
  );
}
