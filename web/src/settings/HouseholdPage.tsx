// Household: starting, joining and leaving a household, its members and invites, and what this user
// shares with the others.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type FormEvent } from "react";
import { useLocation } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { PHONE_APP_URL } from "../app/build_settings";
import { afterHouseholdChanged } from "../cache/invalidation";
import { householdQuery, playlistsQuery } from "../cache/keys";
import { countLabel } from "../services/format";
import { outsideLinkProps } from "../services/outside_links";
import { toast } from "../services/toast";
import { BusyLabel, FormError } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { ConfirmModal } from "../ui/ConfirmModal";
import { householdDate, MAX_SHARED_PLAYLISTS, shareSummary, waitEndsOn, type Member } from "./household";
import { SettingsSection, SettingsShell } from "./SettingsShell";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type HouseholdState = any;

/** The one household mutation: its answer becomes the household state, and shared music is fetched again. */
function useHouseholdChange<T>(call: (value: T) => Promise<unknown>, onDone?: (value: T) => void) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: call,
    onSuccess: async (answer, value) => {
      await afterHouseholdChanged(client, answer);
      onDone?.(value);
    },
  });
}

export default function HouseholdPage() {
  const state = useQuery(householdQuery());
  const location = useLocation();
  useEffect(() => {
    if (state.isSuccess && location.hash === "#household") document.getElementById("household")?.scrollIntoView();
  }, [state.isSuccess, location.hash]);
  return (
    <SettingsShell current="household" title="Household">
      <SettingsSection heading="Your household" anchor="household">
        {state.isPending ? (
          <PageLoading />
        ) : state.isError ? (
          <ErrorCard error={state.error} onRetry={() => void state.refetch()} />
        ) : state.data?.household ? (
          <InHousehold state={state.data} />
        ) : (
          <NoHousehold state={state.data} />
        )}
      </SettingsSection>
    </SettingsShell>
  );
}

function NoHousehold({ state }: { state: HouseholdState }) {
  const start = useHouseholdChange(() => api.createHousehold());
  return (
    <>
      <p>A household is up to {state.maxMembers} people who can listen to the music each of them chooses to share.</p>
      <p className="field-note">Nobody can download or copy anyone else's music. Joining one needs an emailed invite.</p>
      {state.cooldownUntil ? (
        <p>You left a household recently. You can join or start a household again on {householdDate(state.cooldownUntil)}.</p>
      ) : (
        <>
          <FormError>{start.isError ? errorText(start.error) : null}</FormError>
          <div>
            <button type="button" className="button is-primary" disabled={start.isPending} onClick={() => start.mutate(undefined)}>
              <BusyLabel busy={start.isPending} idle="Start a household" working="Starting" />
            </button>
          </div>
        </>
      )}
    </>
  );
}

type Dialog = { kind: "leave" } | { kind: "remove"; member: Member } | { kind: "owner"; member: Member };

function InHousehold({ state }: { state: HouseholdState }) {
  const household = state.household;
  const members: Member[] = household.members ?? [];
  const owner = members.find((member) => member.isOwner);
  const me = members.find((member) => member.isYou);
  const others = members.filter((member) => !member.isYou);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const ownerName = owner?.name || "Someone";
  return (
    <>
      <p className="setting-label">
        {household.isOwner ? "Your household" : `${ownerName}'s household`}, {members.length} of {state.maxMembers} people.
      </p>
      <ul className="settings-rows">
        {members.map((member) => (
          <li key={member.id} className="settings-row-item">
            <span className="setting-text">
              <span className="setting-label">
                {member.name || member.email} {member.isOwner && <span className="chip">Owner</span>} {member.isYou && <span className="chip">You</span>}
              </span>
              <span className="setting-note">
                {member.email} · Shares: {shareSummary(member)}
              </span>
            </span>
            {household.isOwner && !member.isYou && (
              <span className="row-actions">
                <button type="button" className="button is-small" onClick={() => setDialog({ kind: "owner", member })}>
                  Make owner
                </button>
                <button type="button" className="button is-small" onClick={() => setDialog({ kind: "remove", member })}>
                  Remove
                </button>
              </span>
            )}
          </li>
        ))}
      </ul>
      {members.length > 1 && (
        <p className="field-note">
          {others.some((member) => shareSummary(member) !== "Nothing")
            ? "Music shared with you is in your library under Household."
            : "Nobody shares music with you yet. When someone does, it's in your library under Household."}{" "}
          Listen on your phone: <a {...outsideLinkProps(PHONE_APP_URL)}>Get the Sonvella Kestle app</a>
        </p>
      )}
      {household.isOwner && <Invites state={state} />}
      {members.length > 1 && me && shareSummary(me) === "Nothing" && (
        <p className="household-nudge">You don't share any music yet, so the others can't listen to yours. Choose below.</p>
      )}
      {me && <Sharing me={me} />}
      {household.isOwner && members.length > 1 ? (
        <p className="field-note">To leave, remove everyone else or make someone else the owner first.</p>
      ) : (
        <div>
          <button type="button" className="button is-danger" onClick={() => setDialog({ kind: "leave" })}>
            {household.isOwner ? "Close the household" : "Leave the household"}
          </button>
        </div>
      )}
      {dialog && <HouseholdDialog dialog={dialog} state={state} ownerName={ownerName} onClose={() => setDialog(null)} />}
    </>
  );
}

function Invites({ state }: { state: HouseholdState }) {
  const household = state.household;
  const [email, setEmail] = useState("");
  const invite = useHouseholdChange((to: string) => api.inviteToHousehold(to), (to) => {
    setEmail("");
    toast(`Invite sent to ${to}`);
  });
  const cancel = useHouseholdChange((id: string) => api.cancelHouseholdInvite(id));
  const invites: { id: string; email: string; expiresAt: string }[] = household.invites ?? [];
  const full = (household.members?.length ?? 0) + invites.length >= state.maxMembers;
  const closed = !state.mailEnabled || full;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (email.trim() !== "") invite.mutate(email.trim());
  };
  return (
    <div className="settings-form">
      <div className="setting-label">Invite someone</div>
      {invites.length > 0 && (
        <ul className="settings-rows">
          {invites.map((open) => (
            <li key={open.id} className="settings-row-item">
              <span className="setting-text">
                <span>{open.email}</span>
                <span className="setting-note">Invited. Works until {householdDate(open.expiresAt)}</span>
              </span>
              <button type="button" className="button is-small" disabled={closed || cancel.isPending} onClick={() => cancel.mutate(open.id)}>
                Cancel
              </button>
            </li>
          ))}
        </ul>
      )}
      <form className="inline-field" onSubmit={submit}>
        <input type="email" aria-label="Email" placeholder="Their email" value={email} disabled={closed} onChange={(event) => setEmail(event.target.value)} />
        <button type="submit" className="button" disabled={closed || invite.isPending}>
          <BusyLabel busy={invite.isPending} idle="Send invite" working="Sending" />
        </button>
      </form>
      <FormError>{invite.isError ? errorText(invite.error) : cancel.isError ? errorText(cancel.error) : null}</FormError>
      <p className="field-note">
        {!state.mailEnabled
          ? "Email isn't set up on this server, so invites can't be sent."
          : full
            ? `The household is full. Up to ${state.maxMembers} people, open invites included.`
            : `Up to ${state.maxMembers} people, open invites included, and 5 new people a year. The link works once, for that email only, for 7 days.`}
      </p>
    </div>
  );
}

type ShareChoice = Member["share"];

function Sharing({ me }: { me: Member }) {
  const playlists = useQuery(playlistsQuery());
  const savedIds = (me.playlists ?? []).map((playlist) => playlist.id);
  const [choice, setChoice] = useState<ShareChoice>(me.share);
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(savedIds));
  const save = useHouseholdChange(
    () => api.setShare(choice === "playlists" ? { share: "playlists", playlistIds: [...ticked] } : { share: choice }),
    () => toast("Sharing saved"),
  );
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const own: { id: string; name: string; songCount: number; owner?: unknown }[] = ((playlists.data?.playlists ?? playlists.data ?? []) as any[]).filter(
    (playlist) => !playlist.owner && !playlist.mix,
  );
  const changed =
    choice !== me.share || (choice === "playlists" && (ticked.size !== savedIds.length || savedIds.some((id) => !ticked.has(id))));
  const ready = changed && (choice !== "playlists" || ticked.size > 0);
  const atLimit = ticked.size >= MAX_SHARED_PLAYLISTS;
  const options: { value: ShareChoice; label: string }[] = [
    { value: "none", label: "Nothing" },
    { value: "library", label: "Whole library" },
    { value: "playlists", label: "Choose playlists" },
  ];
  return (
    <div className="settings-form">
      <div className="setting-label">What you share</div>
      <div className="share-choices" role="radiogroup" aria-label="What you share">
        {options.map((option) => (
          <label key={option.value} className="checkbox-line">
            <input type="radio" name="share" checked={choice === option.value} onChange={() => setChoice(option.value)} />
            {option.label}
          </label>
        ))}
      </div>
      {choice === "library" && <p className="field-note">Every album and track you upload, and your playlists.</p>}
      {choice === "playlists" &&
        (own.length === 0 ? (
          <p className="field-note">You have no playlists yet.</p>
        ) : (
          <>
            {own.length > MAX_SHARED_PLAYLISTS && <p className="field-note">You can share up to {MAX_SHARED_PLAYLISTS} playlists.</p>}
            <ul className="share-playlists">
              {own.map((playlist) => (
                <li key={playlist.id}>
                  <label className="checkbox-line">
                    <input
                      type="checkbox"
                      checked={ticked.has(playlist.id)}
                      disabled={!ticked.has(playlist.id) && atLimit}
                      onChange={(event) =>
                        setTicked((was) => {
                          const next = new Set(was);
                          if (event.target.checked) next.add(playlist.id);
                          else next.delete(playlist.id);
                          return next;
                        })
                      }
                    />
                    {playlist.name} <span className="setting-note">{countLabel(playlist.songCount ?? 0, "song")}</span>
                  </label>
                </li>
              ))}
            </ul>
          </>
        ))}
      <p className="field-note">Members can listen to what you share. They can't download, sync or copy it. Changes apply at once, and everyone gets an email.</p>
      <FormError>{save.isError ? errorText(save.error) : null}</FormError>
      <div>
        <button type="button" className="button is-primary" disabled={!ready || save.isPending} onClick={() => save.mutate(undefined)}>
          <BusyLabel busy={save.isPending} idle="Save sharing" working="Saving" />
        </button>
      </div>
    </div>
  );
}

function HouseholdDialog({ dialog, state, ownerName, onClose }: { dialog: Dialog; state: HouseholdState; ownerName: string; onClose: () => void }) {
  const household = state.household;
  const leave = useHouseholdChange(() => api.leaveHousehold(), onClose);
  const remove = useHouseholdChange((id: string) => api.removeHouseholdMember(id), onClose);
  const transfer = useHouseholdChange((id: string) => api.transferHousehold(id), onClose);
  const until = waitEndsOn();
  let title: string;
  let text: string;
  let action: string;
  let mutation: { isPending: boolean; isError: boolean; error: unknown };
  let run: () => void;
  if (dialog.kind === "leave") {
    title = household.isOwner ? "Close the household?" : `Leave ${ownerName}'s household?`;
    text = household.isOwner
      ? household.hadMembers
        ? `You can't join or start another household until ${until}.`
        : "Nobody else joined it, so you can start a new one at any time."
      : `Music the others share leaves your library at once, and yours leaves theirs. You can't join or start another household until ${until}.`;
    action = household.isOwner ? "Close it" : "Leave";
    mutation = leave;
    run = () => leave.mutate(undefined);
  } else if (dialog.kind === "remove") {
    const name = dialog.member.name || dialog.member.email;
    title = `Remove ${name}?`;
    text = `Their music leaves everyone's library at once, and everyone's leaves theirs. They can't join or start another household until ${until}.`;
    action = "Remove";
    mutation = remove;
    run = () => remove.mutate(dialog.member.id);
  } else {
    const name = dialog.member.name || dialog.member.email;
    title = `Make ${name} the owner?`;
    text = "They can then invite and remove people. You stay in the household as a member.";
    action = "Make owner";
    mutation = transfer;
    run = () => transfer.mutate(dialog.member.id);
  }
  return (
    <ConfirmModal
      title={title}
      action={action}
      tone={dialog.kind === "owner" ? "primary" : "danger"}
      pending={mutation.isPending}
      error={mutation.isError ? errorText(mutation.error) : null}
      onConfirm={run}
      onClose={onClose}
    >
      <p>{text}</p>
    </ConfirmModal>
  );
}

