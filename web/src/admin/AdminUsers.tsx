// The administration page's accounts: notices about test accounts, the search, filter and sort,
// and one row per account with its details and the operator's actions.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { ArrowDownUp } from "lucide-react";
import { Fragment, useState } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { adminUsersQuery, meQuery, statsQuery } from "../cache/keys";
import { countLabel, formatDate, formatSize } from "../services/format";
import { toast } from "../services/toast";
import { BusyLabel, SelectField } from "../ui/blocks";
import { ConfirmModal } from "../ui/ConfirmModal";
import {
  accountDetails,
  accountLine,
  deletedText,
  filterAccounts,
  markedText,
  relativeDay,
  sortAccounts,
  sortKeys,
  storeSort,
  storedSort,
  DAY_MS,
  type Account,
  type Direction,
  type SortKey,
  type Which,
} from "./admin_model";

export function AdminUsers({ accounts, summaryDays }: { accounts: Account[]; summaryDays: string[] }) {
  const client = useQueryClient();
  const [search, setSearch] = useState("");
  const [which, setWhich] = useState<Which>("counted");
  const [sort, setSort] = useState(storedSort);
  const [marking, setMarking] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const refetch = () => client.invalidateQueries({ queryKey: adminUsersQuery().queryKey });

  const chooseSort = (key: SortKey) => {
    const direction: Direction = key === sort.key ? (sort.direction === "most" ? "least" : "most") : "most";
    storeSort(key, direction);
    setSort({ key, direction });
  };
  const looksLikeTest = accounts.filter((account) => account.looksLikeTest && !account.testAccount && !account.isAdmin);
  const tests = accounts.filter((account) => account.testAccount);
  const deletable = tests.filter((account) => !account.isAdmin);
  const shown = sortAccounts(filterAccounts(accounts, which, search), sort.key, sort.direction);

  // One at a time, stopping at the first failure, which is reported with how far it got.
  const markAll = async () => {
    setMarking(true);
    let marked = 0;
    let failure: string | null = null;
    for (const account of looksLikeTest) {
      try {
        await api.markAccount(account.id, "test");
        marked += 1;
      } catch (error) {
        failure = errorText(error);
        break;
      }
    }
    setMarking(false);
    toast(markedText(marked, looksLikeTest.length, failure), failure ? "error" : "info");
    await refetch();
  };

  return (
    <section className="admin-section">
      <div className="admin-section-head">
        <h3>Users</h3>
      </div>
      {looksLikeTest.length > 0 && (
        <div className="admin-notice">
          <p>
            {looksLikeTest.length} {looksLikeTest.length === 1 ? "looks" : "look"} like test accounts (another address for your inbox, or a test domain):{" "}
            {looksLikeTest.map((account) => account.email).join(", ")}
          </p>
          <button type="button" className="button is-small" disabled={marking} onClick={() => void markAll()}>
            <BusyLabel busy={marking} idle="Mark as test" working="Marking" />
          </button>
        </div>
      )}
      {tests.length > 0 && (
        <div className="admin-notice">
          <p>{countLabel(tests.length, "test account")} left out of the numbers above.</p>
          <button type="button" className="button is-small" onClick={() => setWhich("leftOut")}>
            Show them
          </button>
          {deletable.length > 0 && (
            <button type="button" className="button is-small is-danger" onClick={() => setDeleting(true)}>
              Delete test accounts
            </button>
          )}
        </div>
      )}
      <div className="admin-controls">
        <input className="input admin-search" type="search" aria-label="Search by email or username" placeholder="Search by email or username" value={search} onChange={(event) => setSearch(event.target.value)} />
        <SelectField aria-label="Which accounts" value={which} onChange={(event) => setWhich(event.target.value as Which)}>
          <option value="counted">Counted accounts</option>
          <option value="leftOut">Left out (you, family, tests)</option>
          <option value="all">All accounts</option>
        </SelectField>
        <span className="admin-narrow-sort">
          <SelectField aria-label="Sort by" value={sort.key} onChange={(event) => chooseSort(event.target.value as SortKey)}>
            {sortKeys.map((entry) => (
              <option key={entry.key} value={entry.key}>
                {entry.name}
              </option>
            ))}
          </SelectField>
          <button type="button" className="icon-button" aria-label="Flip the order" onClick={() => chooseSort(sort.key)}>
            <ArrowDownUp size={16} aria-hidden="true" />
          </button>
        </span>
      </div>
      {shown.length === 0 ? (
        <p className="field-note">No accounts here.</p>
      ) : (
        <div className="admin-table-scroll">
          <table className="admin-table">
            <thead>
              <tr>
                {sortKeys.map((entry) => (
                  <th key={entry.key} aria-sort={entry.key === sort.key ? (sort.direction === "most" ? "descending" : "ascending") : undefined}>
                    <button type="button" className="admin-column" onClick={() => chooseSort(entry.key)} title={entry.key === sort.key ? entry[sort.direction] : undefined}>
                      {entry.key === "joined" ? "Account, joined" : entry.name}
                    </button>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((account) => (
                <AccountRow key={account.id} account={account} summaryDays={summaryDays} onChanged={refetch} />
              ))}
            </tbody>
          </table>
        </div>
      )}
      {deleting && <DeleteTestAccounts accounts={deletable} onClose={() => setDeleting(false)} onDone={refetch} />}
    </section>
  );
}

function AccountRow({ account, summaryDays, onChanged }: { account: Account; summaryDays: string[]; onChanged: () => Promise<void> }) {
  const client = useQueryClient();
  const stats = account.stats;
  const joinedDay = account.createdAt.slice(0, 10);
  const days = Math.max(1, summaryDays.filter((day) => day >= joinedDay).length);
  const recent = stats.lastActiveAt ? Date.now() - Date.parse(stats.lastActiveAt) < 7 * DAY_MS : false;
  const week = (stats.playsByDay ?? []).slice(-7).reduce((sum, value) => sum + value, 0);
  const all28 = (stats.playsByDay ?? []).reduce((sum, value) => sum + value, 0);
  const highest = Math.max(1, ...(stats.playsByDay ?? []));
  const usedShare = account.quotaBytes > 0 ? account.usedBytes / account.quotaBytes : account.usedBytes > 0 ? 1 : 0;
  const [quota, setQuota] = useState<string | null>(null);
  const act = useMutation({
    mutationFn: (run: () => Promise<unknown>) => run(),
    onError: (failure) => toast(errorText(failure), "error"),
  });
  const mark = (as: "test" | "yours" | "real", done: string) =>
    act.mutate(async () => {
      await api.markAccount(account.id, as);
      toast(done);
      await onChanged();
    });
  const saveQuota = () => {
    const value = Number(quota);
    if (quota === null || quota.trim() === "" || !Number.isFinite(value) || value < 0) return;
    act.mutate(async () => {
      await api.setQuota(account.id, value);
      toast(`Quota for ${account.email} saved`);
      setQuota(null);
      await Promise.all([onChanged(), client.invalidateQueries({ queryKey: meQuery().queryKey }), client.invalidateQueries({ queryKey: statsQuery().queryKey })]);
    });
  };
  return (
    <tr>
      <td>
        <div className="admin-account">
          <span className="setting-label">{account.email}</span>
          {account.isAdmin && <span className="chip">Admin</span>}
          {account.testAccount && <span className="chip">Test</span>}
          {account.leftOut && (
            <span className="chip" title="You, family or friends: left out of the numbers">
              Yours
            </span>
          )}
          {!account.kestle && (
            <span className="chip" title="A free Discover account. Open Sonvella to give it the invite quota.">
              {account.onWaitlist ? "Discover, waitlist" : "Discover"}
              {account.emailConfirmed ? "" : ", unconfirmed"}
            </span>
          )}
          {account.createdVia === "household" && (
            <span className="chip" title="Made from a household invite. Starts on the household quota.">
              Household invite
            </span>
          )}
        </div>
        <div className="setting-note">{accountLine(account)}</div>
        <details className="admin-details">
          <summary>Details and actions</summary>
          <dl>
            {accountDetails(account).map(([term, description]) => (
              <Fragment key={term}>
                <dt>{term}</dt>
                <dd>{description}</dd>
              </Fragment>
            ))}
          </dl>
          <div className="row-actions">
            {account.kestle &&
              (quota === null ? (
                <button type="button" className="button is-small" onClick={() => setQuota((account.quotaBytes / 1024 ** 3).toFixed(2))}>
                  Edit quota
                </button>
              ) : (
                <>
                  <input className="admin-quota" type="number" min={0} step="any" aria-label="Quota in GB" value={quota} onChange={(event) => setQuota(event.target.value)} />
                  <button type="button" className="button is-small" onClick={saveQuota}>
                    Save
                  </button>
                  <button type="button" className="button is-small" onClick={() => setQuota(null)}>
                    Cancel
                  </button>
                </>
              ))}
            {!account.isAdmin && (account.testAccount || account.leftOut) && (
              <button type="button" className="button is-small" title="Count it in the numbers again" onClick={() => mark("real", `${account.email} counts in the numbers again`)}>
                Count it
              </button>
            )}
            {!account.isAdmin && !account.leftOut && (
              <button type="button" className="button is-small" title="You, family or friends: left out of the numbers, never deleted here" onClick={() => mark("yours", `${account.email} is left out of the numbers`)}>
                Mark as yours
              </button>
            )}
            {!account.isAdmin && !account.testAccount && (
              <button type="button" className="button is-small" title="Leave it out of the numbers. Test accounts can be deleted here." onClick={() => mark("test", `${account.email} is a test account`)}>
                Mark as test
              </button>
            )}
          </div>
        </details>
      </td>
      <td title={`Used Sonvella on ${stats.activeDays} of the last ${days} days. Joined ${formatDate(account.createdAt)}.`}>
        <span className={recent ? "setting-label" : undefined}>{relativeDay(stats.lastActiveAt)}</span>
        <div className="setting-note">
          {stats.activeDays} of {days}
        </div>
      </td>
      <td>
        {stats.songs.toLocaleString("en-US")}
        <div className="setting-note">{countLabel(stats.albums, "album")}</div>
      </td>
      <td>
        <div className="admin-mini-bars" aria-hidden="true">
          {(stats.playsByDay ?? []).map((value, index, list) => (
            <span key={index} className={index >= list.length - 7 ? "is-recent" : undefined} style={{ height: `${value === 0 ? 0 : Math.max(8, (value / highest) * 100)}%` }} />
          ))}
        </div>
        <div className="setting-note">{week > 0 ? `${week} this week` : all28 > 0 ? "None this week" : "No plays"}</div>
      </td>
      <td>
        {account.kestle ? (
          <>
            {formatSize(account.usedBytes)}
            <div className="admin-meter">
              <span className={usedShare > 0.9 ? "is-warning" : undefined} style={{ width: `${account.usedBytes > 0 ? Math.max(2, Math.min(100, usedShare * 100)) : 0}%` }} />
            </div>
            <div className="setting-note">of {formatSize(account.quotaBytes)}</div>
          </>
        ) : (
          <button
            type="button"
            className="button is-small"
            onClick={() =>
              act.mutate(async () => {
                await api.openKestle(account.id);
                toast(`Opened Sonvella for ${account.email}`);
                await onChanged();
              })
            }
          >
            Open Sonvella
          </button>
        )}
      </td>
    </tr>
  );
}

function DeleteTestAccounts({ accounts, onClose, onDone }: { accounts: Account[]; onClose: () => void; onDone: () => Promise<void> }) {
  const [ticked, setTicked] = useState(() => new Set(accounts.filter((account) => account.stats.songs === 0).map((account) => account.id)));
  const remove = useMutation({
    mutationFn: () => api.deleteTestAccounts([...ticked]),
    onSuccess: async (answer) => {
      toast(deletedText(Number(answer?.deleted ?? 0), answer?.failed ?? []), (answer?.failed ?? []).length > 0 ? "error" : "info");
      await onDone();
      onClose();
    },
  });
  return (
    <ConfirmModal
      title="Delete test accounts"
      action={`Delete ${countLabel(ticked.size, "account")}`}
      working="Deleting"
      pending={remove.isPending}
      error={remove.isError ? errorText(remove.error) : null}
      disabled={ticked.size === 0}
      onConfirm={() => remove.mutate()}
      onClose={onClose}
    >
      <p>Each account, its music, playlists and history go for good. Files are removed in the background. No email is sent.</p>
      <ul className="settings-rows">
        {accounts.map((account) => (
          <li key={account.id}>
            <label className="checkbox-line">
              <input
                type="checkbox"
                checked={ticked.has(account.id)}
                disabled={remove.isPending}
                onChange={(event) =>
                  setTicked((was) => {
                    const next = new Set(was);
                    if (event.target.checked) next.add(account.id);
                    else next.delete(account.id);
                    return next;
                  })
                }
              />
              <span>
                {account.email}
                <span className="setting-note">
                  {account.stats.songs > 0 ? ` Has ${countLabel(account.stats.songs, "song")},` : ""} active {relativeDay(account.stats.lastActiveAt)}
                </span>
              </span>
            </label>
          </li>
        ))}
      </ul>
    </ConfirmModal>
  );
}
