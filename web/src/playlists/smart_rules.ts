// The rules of smart playlists: fields, operators, sorts, presets, the check that normalises a rule
// set or says what is wrong with it, and the chip text of one condition.

export type FieldType = "text" | "number" | "date" | "bool" | "format" | "playlist";

export interface RuleField {
  field: string;
  label: string;
  type: FieldType;
  unit?: string;
}

export const RULE_FIELDS: readonly RuleField[] = [
  { field: "artist", label: "Artist", type: "text" },
  { field: "album", label: "Album", type: "text" },
  { field: "title", label: "Song title", type: "text" },
  { field: "genre", label: "Genre", type: "text" },
  { field: "year", label: "Year", type: "number" },
  { field: "plays", label: "Plays", type: "number" },
  { field: "lastPlayed", label: "Last played", type: "date" },
  { field: "dateAdded", label: "Date added", type: "date" },
  { field: "favorite", label: "Favorite song", type: "bool" },
  { field: "favoriteAlbum", label: "Favorite album", type: "bool" },
  { field: "favoriteArtist", label: "Favorite artist", type: "bool" },
  { field: "followed", label: "Artist I follow", type: "bool" },
  { field: "format", label: "Format", type: "format" },
  { field: "sonvella", label: "Sonvella", type: "bool" },
  { field: "hiRes", label: "Hi-res", type: "bool" },
  { field: "bitDepth", label: "Bit depth", type: "number", unit: "bit" },
  { field: "sampleRate", label: "Sample rate", type: "number", unit: "kHz" },
  { field: "playlist", label: "Playlist", type: "playlist" },
];

export const OPERATORS: Record<FieldType, [string, string][]> = {
  text: [["contains", "contains"], ["is", "is"], ["isNot", "is not"], ["notContains", "does not contain"]],
  number: [["is", "is"], ["isNot", "is not"], ["gt", "is more than"], ["lt", "is less than"]],
  date: [["inLast", "in the last"], ["notInLast", "not in the last"], ["after", "is after"], ["before", "is before"]],
  bool: [["is", "is"], ["isNot", "is not"]],
  format: [["is", "is"], ["isNot", "is not"]],
  playlist: [["in", "is in"], ["notIn", "is not in"]],
};

export const FORMATS: [string, string][] = [
  ["flac", "FLAC"], ["alac", "ALAC"], ["wav", "WAV"], ["aiff", "AIFF"], ["mp3", "MP3"], ["aac", "AAC"], ["ogg", "Ogg Vorbis"], ["opus", "Opus"],
];

export interface SortField {
  field: string;
  label: string;
  desc?: string;
  asc?: string;
  /** The direction chosen when the field is picked. */
  startsDesc: boolean;
}

export const SORT_FIELDS: readonly SortField[] = [
  { field: "random", label: "Random", startsDesc: false },
  { field: "dateAdded", label: "Date added", desc: "newest first", asc: "oldest first", startsDesc: true },
  { field: "lastPlayed", label: "Last played", desc: "most recent first", asc: "longest ago first", startsDesc: true },
  { field: "plays", label: "Plays", desc: "most first", asc: "fewest first", startsDesc: true },
  { field: "year", label: "Year", desc: "newest first", asc: "oldest first", startsDesc: false },
  { field: "artist", label: "Artist", desc: "Z to A", asc: "A to Z", startsDesc: false },
  { field: "album", label: "Album", desc: "Z to A", asc: "A to Z", startsDesc: false },
  { field: "title", label: "Song title", desc: "Z to A", asc: "A to Z", startsDesc: false },
];

export interface Condition {
  field: string;
  op: string;
  value: unknown;
}

export interface SmartRules {
  match: "all" | "any";
  conditions: Condition[];
  sort: { field: string; desc: boolean };
  limit: { by: "songs" | "minutes"; value: number } | null;
}

export const MAX_CONDITIONS = 20;

export const PRESETS: { key: string; name: string; note: string; rules: SmartRules }[] = [
  {
    key: "recent",
    name: "Recently added",
    note: "What you added in the last 30 days, newest first",
    rules: { match: "all", conditions: [{ field: "dateAdded", op: "inLast", value: 30 }], sort: { field: "dateAdded", desc: true }, limit: null },
  },
  {
    key: "unplayed",
    name: "Unplayed",
    note: "Songs you own and have never played",
    rules: { match: "all", conditions: [{ field: "plays", op: "is", value: 0 }], sort: { field: "random", desc: false }, limit: { by: "songs", value: 100 } },
  },
  {
    key: "on-repeat",
    name: "On repeat",
    note: "Your most played in the last 30 days",
    rules: {
      match: "all",
      conditions: [{ field: "lastPlayed", op: "inLast", value: 30 }, { field: "plays", op: "gt", value: 2 }],
      sort: { field: "plays", desc: true },
      limit: { by: "songs", value: 50 },
    },
  },
  {
    key: "forgotten-favorites",
    name: "Forgotten favorites",
    note: "Favorites you haven’t played in 6 months",
    rules: {
      match: "all",
      conditions: [{ field: "favorite", op: "is", value: true }, { field: "lastPlayed", op: "notInLast", value: 180 }],
      sort: { field: "random", desc: false },
      limit: { by: "songs", value: 100 },
    },
  },
];

export const scratchRules = (): SmartRules => ({
  match: "all",
  conditions: [{ field: "artist", op: "contains", value: "" }],
  sort: { field: "random", desc: false },
  limit: { by: "songs", value: 100 },
});

const FIELDS = new Map(RULE_FIELDS.map((field) => [field.field, field]));
export const ruleField = (field: string) => FIELDS.get(field);

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const RELATIVE = new Set(["inLast", "notInLast"]);

function isDay(value: unknown): boolean {
  if (typeof value !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const day = new Date(`${value}T00:00:00Z`);
  return !Number.isNaN(day.getTime()) && day.toISOString().slice(0, 10) === value;
}

export class RulesError extends Error {}

function checkCondition(raw: unknown): Condition {
  if (!isObject(raw)) throw new RulesError("A rule is empty");
  const field = ruleField(String(raw.field));
  if (!field) throw new RulesError("Unknown field");
  const op = String(raw.op);
  if (!OPERATORS[field.type].some(([known]) => known === op)) throw new RulesError(`“${op}” doesn't work with ${field.label}`);
  let value = raw.value;
  switch (field.type) {
    case "text":
      if (typeof value !== "string" || value.trim() === "") throw new RulesError(`${field.label} needs some text`);
      value = value.trim();
      if ((value as string).length > 200) throw new RulesError(`${field.label} is too long`);
      break;
    case "number":
      if (typeof value !== "number" || !Number.isFinite(value)) throw new RulesError(`${field.label} needs a number`);
      break;
    case "date":
      if (RELATIVE.has(op)) {
        if (!Number.isInteger(value) || (value as number) < 1 || (value as number) > 36500) throw new RulesError(`${field.label} needs a number of days`);
      } else if (!isDay(value)) throw new RulesError(`${field.label} needs a day`);
      break;
    case "bool":
      value = true; // the operator carries the sense
      break;
    case "format":
      if (!FORMATS.some(([format]) => format === value)) throw new RulesError("Unknown format");
      break;
    case "playlist":
      if (typeof value !== "string" || value === "") throw new RulesError("Pick a playlist");
      break;
  }
  return { field: field.field, op, value };
}

/** The normalised rules, or a RulesError with the first thing wrong. */
export function validateRules(rules: unknown): SmartRules {
  if (!isObject(rules)) throw new RulesError("Rules are missing");
  const match = rules.match ?? "all";
  if (match !== "all" && match !== "any") throw new RulesError("Match all or any");
  const rawConditions = rules.conditions ?? [];
  if (!Array.isArray(rawConditions)) throw new RulesError("Rules must be a list");
  if (rawConditions.length > MAX_CONDITIONS) throw new RulesError("At most 20 rules");
  const conditions = rawConditions.map(checkCondition);
  const rawSort = isObject(rules.sort) ? rules.sort : { field: "random", desc: false };
  if (!SORT_FIELDS.some((sort) => sort.field === rawSort.field)) throw new RulesError("Unknown sort");
  let limit: SmartRules["limit"] = null;
  if (rules.limit !== null && rules.limit !== undefined) {
    const raw = isObject(rules.limit) ? rules.limit : {};
    if (raw.by !== "songs" && raw.by !== "minutes") throw new RulesError("Limit by songs or minutes");
    if (!Number.isInteger(raw.value) || (raw.value as number) < 1 || (raw.value as number) > 5000) throw new RulesError("Limit to 1 to 5000");
    limit = { by: raw.by, value: raw.value as number };
  }
  return { match, conditions, sort: { field: String(rawSort.field), desc: rawSort.desc === true }, limit };
}

/** A limit as typed: a whole number, 12.6 becomes 13. */
export const limitValue = (typed: number) => Math.round(typed);

/** The chip text of one condition. */
export function describeRule(condition: Condition, playlistName?: string | null): string {
  const field = ruleField(condition.field);
  if (!field) return condition.field;
  const opLabel = OPERATORS[field.type].find(([op]) => op === condition.op)?.[1] ?? condition.op;
  switch (field.type) {
    case "bool":
      return condition.op === "isNot" ? `Not ${field.label.toLowerCase()}` : field.label;
    case "format":
      return `${field.label} ${opLabel} ${FORMATS.find(([format]) => format === condition.value)?.[1] ?? String(condition.value)}`;
    case "playlist":
      return `${condition.op === "notIn" ? "Not in" : "In"} ${playlistName ?? "a playlist"}`;
    case "date":
      if (RELATIVE.has(condition.op)) return `${field.label} ${opLabel} ${condition.value} ${condition.value === 1 ? "day" : "days"}`;
      return `${field.label} ${opLabel} ${condition.value}`;
    case "text":
      return `${field.label} ${opLabel} “${condition.value}”`;
    default:
      return `${field.label} ${opLabel} ${condition.value}${field.unit ? ` ${field.unit}` : ""}`;
  }
}
