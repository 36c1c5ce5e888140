// The smart playlist editor: a preset or blank rules for a new playlist (/playlists/new-smart), or
// the rules of an existing one (/playlists/:id/rules), checked on every change and previewed live.
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { errorText, isNotFound } from "../api/client";
import { api } from "../api/methods";
import { useDocumentTitle } from "../app/document_title";
import { afterPlaylistChanged, afterPlaylistCreated } from "../cache/invalidation";
import { playlistQuery, playlistsQuery } from "../cache/keys";
import { NotFoundPage } from "../pages/NotFoundPage";
import { countLabel, formatClock, formatDuration } from "../services/format";
import { toast } from "../services/toast";
import { FormError, SelectField } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import type { PlaylistSummary } from "./PlaylistPage";
import {
  FORMATS,
  MAX_CONDITIONS,
  OPERATORS,
  PRESETS,
  RULE_FIELDS,
  RulesError,
  SORT_FIELDS,
  limitValue,
  ruleField,
  scratchRules,
  validateRules,
  type Condition,
  type SmartRules,
} from "./smart_rules";
import "../edit/edit.css";
import "./playlists.css";

const RELATIVE = new Set(["inLast", "notInLast"]);

function defaultValue(field: string, others: PlaylistSummary[]): unknown {
  switch (ruleField(field)?.type) {
    case "number":
      return 0;
    case "date":
      return 30;
    case "bool":
      return true;
    case "format":
      return "flac";
    case "playlist":
      return others[0]?.id ?? "";
    default:
      return "";
  }
}

function ConditionRow({
  condition,
  others,
  onChange,
  onRemove,
}: {
  condition: Condition;
  others: PlaylistSummary[];
  onChange: (condition: Condition) => void;
  onRemove: () => void;
}) {
  const field = ruleField(condition.field)!;
  let value;
  if (field.type === "text") {
    value = <input className="edit-input" aria-label="Value" value={String(condition.value ?? "")} onChange={(event) => onChange({ ...condition, value: event.target.value })} />;
  } else if (field.type === "number" || (field.type === "date" && RELATIVE.has(condition.op))) {
    const unit = field.type === "date" ? (condition.value === 1 ? "day" : "days") : field.unit;
    value = (
      <span className="rule-number">
        <input
          className="edit-input"
          type="number"
          aria-label="Value"
          value={Number.isFinite(condition.value as number) ? String(condition.value) : ""}
          onChange={(event) => onChange({ ...condition, value: event.target.value === "" ? NaN : Number(event.target.value) })}
        />
        {unit && <span>{unit}</span>}
      </span>
    );
  } else if (field.type === "date") {
    value = <input className="edit-input" type="date" aria-label="Value" value={String(condition.value ?? "")} onChange={(event) => onChange({ ...condition, value: event.target.value })} />;
  } else if (field.type === "format") {
    value = (
      <SelectField aria-label="Value" value={String(condition.value)} onChange={(event) => onChange({ ...condition, value: event.target.value })}>
        {FORMATS.map(([format, label]) => (
          <option key={format} value={format}>
            {label}
          </option>
        ))}
      </SelectField>
    );
  } else if (field.type === "playlist") {
    value =
      others.length === 0 ? (
        <span className="page-note">You have no other playlists yet</span>
      ) : (
        <SelectField aria-label="Value" value={String(condition.value)} onChange={(event) => onChange({ ...condition, value: event.target.value })}>
          {others.map((playlist) => (
            <option key={playlist.id} value={playlist.id}>
              {playlist.name}
            </option>
          ))}
        </SelectField>
      );
  }
  return (
    <li className="rule-row toolbar">
      <SelectField
        aria-label="Field"
        value={condition.field}
        onChange={(event) => {
          const next = ruleField(event.target.value)!;
          onChange({ field: next.field, op: OPERATORS[next.type][0][0], value: defaultValue(next.field, others) });
        }}
      >
        {RULE_FIELDS.map((option) => (
          <option key={option.field} value={option.field}>
            {option.label}
          </option>
        ))}
      </SelectField>
      <SelectField
        aria-label="Condition"
        value={condition.op}
        onChange={(event) => {
          const op = event.target.value;
          let next = condition.value;
          if (field.type === "date" && RELATIVE.has(op) !== RELATIVE.has(condition.op)) next = RELATIVE.has(op) ? 30 : new Date().toISOString().slice(0, 10);
          onChange({ ...condition, op, value: next });
        }}
      >
        {OPERATORS[field.type].map(([op, label]) => (
          <option key={op} value={op}>
            {label}
          </option>
        ))}
      </SelectField>
      {value}
      <button type="button" className="icon-button" aria-label="Remove rule" title="Remove rule" onClick={onRemove}>
        <Trash2 size={16} aria-hidden="true" />
      </button>
    </li>
  );
}

function Editor({ playlistId, startName, startRules }: { playlistId: string | null; startName: string; startRules: SmartRules }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const playlists = useQuery(playlistsQuery());
  const [name, setName] = useState(startName);
  const [rules, setRules] = useState<SmartRules>(startRules);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [previewRules, setPreviewRules] = useState<SmartRules | null>(null);
  useDocumentTitle(playlistId ? `Edit ${startName}` : "New smart playlist");

  const others = ((playlists.data?.playlists ?? []) as PlaylistSummary[]).filter((p) => !p.owner && !p.rules && !p.mix && p.id !== playlistId);
  let checked: SmartRules | null = null;
  let problem: string | null = null;
  try {
    checked = validateRules(rules);
  } catch (failure) {
    problem = failure instanceof RulesError ? failure.message : String(failure);
  }
  const checkedKey = checked ? JSON.stringify(checked) : null;
  useEffect(() => {
    if (!checkedKey) return;
    const timer = setTimeout(() => setPreviewRules(JSON.parse(checkedKey)), 350);
    return () => clearTimeout(timer);
  }, [checkedKey]);
  const preview = useQuery({
    queryKey: ["smart-preview", previewRules] as const,
    queryFn: () => api.previewSmart(previewRules),
    enabled: previewRules !== null,
    placeholderData: keepPreviousData,
    retry: false,
  });

  const setCondition = (index: number, condition: Condition | null) =>
    setRules((current) => ({
      ...current,
      conditions: condition === null ? current.conditions.filter((_, at) => at !== index) : current.conditions.map((c, at) => (at === index ? condition : c)),
    }));
  const sortField = SORT_FIELDS.find((sort) => sort.field === rules.sort.field) ?? SORT_FIELDS[0];

  const save = async () => {
    if (!checked || !name.trim() || saving) return;
    setSaving(true);
    setError(null);
    try {
      if (playlistId) {
        await api.updatePlaylist(playlistId, { name: name.trim(), rules: checked });
        await afterPlaylistChanged(client, playlistId);
        navigate(`/playlists/${encodeURIComponent(playlistId)}`);
      } else {
        const made = await api.createSmartPlaylist(name.trim(), checked);
        await afterPlaylistCreated(client);
        toast(`Made ${name.trim()}`);
        const id = made?.playlist?.id ?? made?.id;
        navigate(id ? `/playlists/${encodeURIComponent(id)}` : "/library?type=playlists");
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const answer = preview.data as { songCount?: number; duration?: number; tracks?: { id: string; title: string; artist?: string; duration?: number }[] } | undefined;
  const shown = answer?.tracks ?? [];
  return (
    <section className="page smart-editor">
      <p className="page-tag">Smart playlist</p>
      <h2 className="page-title">{playlistId ? `Edit ${startName}` : "New smart playlist"}</h2>
      <form
        className="smart-form"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <div className="field">
          <label htmlFor="smart-name">Name</label>
          <input id="smart-name" value={name} maxLength={200} onChange={(event) => setName(event.target.value)} />
        </div>
        <p className="smart-match toolbar">
          Songs that match{" "}
          <SelectField aria-label="Match" value={rules.match} onChange={(event) => setRules({ ...rules, match: event.target.value as SmartRules["match"] })}>
            <option value="all">all</option>
            <option value="any">any</option>
          </SelectField>{" "}
          of these rules
        </p>
        {rules.conditions.length === 0 && <p className="page-note">No rules: every song in your library.</p>}
        <ul className="rule-rows">
          {rules.conditions.map((condition, index) => (
            <ConditionRow key={index} condition={condition} others={others} onChange={(next) => setCondition(index, next)} onRemove={() => setCondition(index, null)} />
          ))}
        </ul>
        <button
          type="button"
          className="button is-small"
          disabled={rules.conditions.length >= MAX_CONDITIONS}
          onClick={() => setRules({ ...rules, conditions: [...rules.conditions, { field: "artist", op: "contains", value: "" }] })}
        >
          Add rule
        </button>
        <div className="smart-sort toolbar">
          <label htmlFor="smart-sort">Order by</label>
          <SelectField
            id="smart-sort"
            value={rules.sort.field}
            onChange={(event) => {
              const next = SORT_FIELDS.find((sort) => sort.field === event.target.value)!;
              setRules({ ...rules, sort: { field: next.field, desc: next.startsDesc } });
            }}
          >
            {SORT_FIELDS.map((sort) => (
              <option key={sort.field} value={sort.field}>
                {sort.label}
              </option>
            ))}
          </SelectField>
          {sortField.field !== "random" && (
            <SelectField aria-label="Direction" value={rules.sort.desc ? "desc" : "asc"} onChange={(event) => setRules({ ...rules, sort: { ...rules.sort, desc: event.target.value === "desc" } })}>
              <option value="desc">{sortField.desc}</option>
              <option value="asc">{sortField.asc}</option>
            </SelectField>
          )}
        </div>
        <div className="smart-sort toolbar">
          <label className="check-line">
            <input type="checkbox" checked={rules.limit !== null} onChange={(event) => setRules({ ...rules, limit: event.target.checked ? { by: "songs", value: 100 } : null })} />
            Limit to
          </label>
          {rules.limit && (
            <>
              <input
                className="edit-input is-narrow"
                type="number"
                min={1}
                max={5000}
                aria-label="Limit"
                value={rules.limit.value}
                onChange={(event) => setRules({ ...rules, limit: { ...rules.limit!, value: limitValue(Number(event.target.value)) } })}
              />
              <SelectField aria-label="Limit by" value={rules.limit.by} onChange={(event) => setRules({ ...rules, limit: { ...rules.limit!, by: event.target.value as "songs" | "minutes" } })}>
                <option value="songs">songs</option>
                <option value="minutes">minutes</option>
              </SelectField>
            </>
          )}
        </div>
        <FormError>{problem ?? error}</FormError>
        <div className="form-actions">
          <button type="button" className="button" onClick={() => navigate(playlistId ? `/playlists/${encodeURIComponent(playlistId)}` : "/library?type=playlists")}>
            Cancel
          </button>
          <button type="submit" className="button is-primary" disabled={!checked || !name.trim() || saving}>
            {playlistId ? "Save" : "Create"}
          </button>
        </div>
      </form>
      <section className={preview.isPlaceholderData ? "smart-preview panel is-small is-stale" : "smart-preview panel is-small"} aria-label="Songs now">
        <h3>Songs now</h3>
        {preview.error ? (
          <p className="form-error">{errorText(preview.error)}</p>
        ) : !answer ? (
          <p className="page-note">Looking…</p>
        ) : !answer.songCount ? (
          <p className="page-note">No songs match yet.</p>
        ) : (
          <>
            <p>
              {countLabel(answer.songCount, "song")}, {formatDuration(answer.duration ?? 0)}
            </p>
            <ol className="smart-preview-list">
              {shown.map((track) => (
                <li key={track.id}>
                  {track.title} <span className="page-note">{track.artist}</span> <span className="page-note">{formatClock(track.duration ?? 0)}</span>
                </li>
              ))}
            </ol>
            {answer.songCount > shown.length && <p className="page-note">And {countLabel(answer.songCount - shown.length, "more song")}.</p>}
          </>
        )}
      </section>
    </section>
  );
}

function NewSmart() {
  const [search, setSearch] = useSearchParams();
  useDocumentTitle("New smart playlist");
  const preset = search.get("preset");
  if (preset === null) {
    return (
      <section className="page smart-editor">
        <h2 className="page-title">New smart playlist</h2>
        <p className="page-note">It fills itself from rules, with songs from your library, and keeps up as you add and play music.</p>
        <div className="preset-cards">
          {PRESETS.map((entry) => (
            <button key={entry.key} type="button" className="preset-card panel is-small" onClick={() => setSearch({ preset: entry.key })}>
              <strong>{entry.name}</strong>
              <span>{entry.note}</span>
            </button>
          ))}
          <button type="button" className="preset-card panel is-small" onClick={() => setSearch({ preset: "" })}>
            <strong>Start from scratch</strong>
            <span>Your own rules</span>
          </button>
        </div>
      </section>
    );
  }
  const chosen = PRESETS.find((entry) => entry.key === preset);
  return <Editor key={preset} playlistId={null} startName={chosen?.name ?? ""} startRules={chosen ? structuredClone(chosen.rules) : scratchRules()} />;
}

function EditRules({ id }: { id: string }) {
  const detail = useQuery(playlistQuery(id));
  if (detail.isPending) return <PageLoading />;
  if (detail.isError && !detail.data) {
    if (isNotFound(detail.error)) return <NotFoundPage what="playlist" />;
    return <ErrorCard error={detail.error} onRetry={() => void detail.refetch()} />;
  }
  const playlist = detail.data?.playlist as PlaylistSummary | undefined;
  if (!playlist) return <NotFoundPage what="playlist" />;
  if (!playlist.rules) return <ErrorCard error={new Error("This playlist has no rules.")} />;
  return <Editor playlistId={playlist.id} startName={playlist.name} startRules={playlist.rules} />;
}

export default function SmartPlaylistEditorPage() {
  const { id } = useParams();
  return id ? <EditRules id={id} /> : <NewSmart />;
}
