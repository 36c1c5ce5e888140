// Connections: the assistants connected to the library, and scrobbling to Last.fm and ListenBrainz.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { formatDateTime } from "../services/format";
import { outsideLinkProps } from "../services/outside_links";
import { toast } from "../services/toast";
import { BusyLabel, DialogFooter } from "../ui/blocks";
import { CopyButton } from "../ui/CopyButton";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { Modal } from "../ui/Modal";
import { hostLabel, scopeTitle } from "./assistant_scopes";
import { helpAddress } from "./links";
import { Scrobbling } from "./Scrobbling";
import { SettingsSection, SettingsShell } from "./SettingsShell";

interface Assistant {
  id: string;
  clientName: string;
  clientHost: string;
  scopes: string[];
  lastUsedAt: string | null;
  createdAt: string;
}

export const assistantsKey = ["assistants"] as const;

export default function ConnectionsPage() {
  return (
    <SettingsShell current="connections" title="Connections">
      <SettingsSection heading="Assistants" anchor="assistants">
        <Assistants />
      </SettingsSection>
      <SettingsSection heading="Scrobbling" anchor="scrobbling">
        <Scrobbling />
      </SettingsSection>
    </SettingsShell>
  );
}

function Assistants() {
  const client = useQueryClient();
  const assistants = useQuery({ queryKey: assistantsKey, queryFn: () => api.assistants() });
  const [removing, setRemoving] = useState<Assistant | null>(null);
  const remove = useMutation({
    mutationFn: (assistant: Assistant) => api.removeAssistant(assistant.id),
    onSuccess: async (_answer, assistant) => {
      await client.invalidateQueries({ queryKey: assistantsKey });
      toast(`${assistant.clientName} was disconnected`);
      setRemoving(null);
    },
  });
  const list: Assistant[] = assistants.data?.assistants ?? [];
  return (
    <>
      <p className="field-note">
        Let Claude, ChatGPT or another assistant search your library, make playlists and fix tags when you ask. It never gets your music files.{" "}
        <a {...outsideLinkProps(helpAddress("connect-an-assistant"))}>How to connect</a>
      </p>
      {assistants.isPending ? (
        <PageLoading />
      ) : assistants.isError ? (
        <ErrorCard error={assistants.error} onRetry={() => void assistants.refetch()} />
      ) : (
        <>
          {assistants.data?.mcpUrl ? (
            <div className="copy-line">
              <code>{assistants.data.mcpUrl}</code>
              <CopyButton text={assistants.data.mcpUrl} label="Copy address" />
            </div>
          ) : (
            <p>Connecting assistants is turned off on this server.</p>
          )}
          {list.length > 0 && (
            <ul className="settings-rows">
              {list.map((assistant) => (
                <li key={assistant.id} className="settings-row-item">
                  <span className="setting-text">
                    <span className="setting-label">{assistant.clientName}</span>
                    <span className="setting-note">
                      {hostLabel(assistant.clientHost)}. {assistant.scopes.map(scopeTitle).join(", ")}.{" "}
                      {assistant.lastUsedAt ? `Last used ${formatDateTime(assistant.lastUsedAt)}` : `Connected ${formatDateTime(assistant.createdAt)}`}
                    </span>
                  </span>
                  <button type="button" className="button is-small" onClick={() => setRemoving(assistant)}>
                    Remove
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {removing && (
        <Modal title="Remove this assistant?" onClose={() => setRemoving(null)} locked={remove.isPending}>
          <p>{removing.clientName} can't use your library from now on. You can connect it again later.</p>
          {remove.isError && <p className="form-error">{errorText(remove.error)}</p>}
          <DialogFooter>
            <button type="button" className="button" onClick={() => setRemoving(null)}>
              Cancel
            </button>
            <button type="button" className="button is-danger" disabled={remove.isPending} onClick={() => remove.mutate(removing)}>
              <BusyLabel busy={remove.isPending} idle="Remove" working="Removing" />
            </button>
          </DialogFooter>
        </Modal>
      )}
    </>
  );
}
