// The editors' shared inputs: the suggestion lists of values already used in the library, the
// extra-tag fields of one scope with their mixed state, and the "More tags" disclosure around them.
import { useQuery } from "@tanstack/react-query";
import { tagValuesQuery } from "../cache/keys";
import { EditLimits, RELEASE_TYPES, fieldsOfScope, releaseTypeLabel, type Errors, type PendingTags, type TagScope } from "./tag_fields";

const MIXED = "Mixed: each keeps its own";

/** One `<datalist id="tag-values-{key}">` per key the library answered; nothing without an answer. */
export function TagValueLists() {
  const values = useQuery(tagValuesQuery());
  const lists = values.data && typeof values.data === "object" ? (values.data as Record<string, unknown>) : {};
  return (
    <>
      {Object.entries(lists).map(([key, list]) =>
        Array.isArray(list) ? (
          <datalist key={key} id={`tag-values-${key}`}>
            {list.filter((value) => typeof value === "string").map((value) => (
              <option key={value} value={value} />
            ))}
          </datalist>
        ) : null,
      )}
    </>
  );
}

export function TagFieldsEditor({
  scope,
  prefix,
  pending,
  shared,
  errors,
  onChange,
}: {
  scope: TagScope;
  prefix: string;
  pending: PendingTags;
  /** The value all items share for a key, or undefined when they differ. */
  shared: (key: string) => string | undefined;
  errors: Errors;
  onChange: (pending: PendingTags) => void;
}) {
  const set = (key: string, value: string | null) => {
    const next = { ...pending };
    if (value === null) delete next[key];
    else next[key] = value;
    onChange(next);
  };
  return (
    <div className="tag-fields">
      {fieldsOfScope(scope).map((field) => {
        const id = `${prefix}-${field.key}`;
        const common = shared(field.key);
        const mixed = common === undefined && !(field.key in pending);
        const value = pending[field.key] ?? common ?? "";
        const error = errors[field.key];
        let input;
        if (field.kind === "flag" || field.kind === "releaseType") {
          const options: [string, string][] =
            field.kind === "flag"
              ? [["", "No"], ["yes", "Yes"]]
              : [["", "None"], ...RELEASE_TYPES.map((type): [string, string] => [type, releaseTypeLabel(type)])];
          if (field.kind === "releaseType" && value !== "" && !options.some(([option]) => option === value)) options.push([value, value]);
          input = (
            <select
              id={id}
              className="select"
              value={mixed ? "\u0000mixed" : value}
              onChange={(event) => set(field.key, event.target.value === "\u0000mixed" ? null : event.target.value)}
            >
              {mixed && <option value={"\u0000mixed"}>{MIXED}</option>}
              {options.map(([option, label]) => (
                <option key={option} value={option}>
                  {label}
                </option>
              ))}
            </select>
          );
        } else {
          const year = field.kind === "year";
          input = (
            <input
              id={id}
              value={value}
              maxLength={year ? 4 : EditLimits.text}
              inputMode={year ? "numeric" : undefined}
              placeholder={mixed ? (year ? "Mixed" : MIXED) : field.hint}
              list={year ? undefined : `tag-values-${field.key}`}
              aria-invalid={error ? true : undefined}
              onChange={(event) => set(field.key, event.target.value)}
            />
          );
        }
        return (
          <div key={field.key} className={field.key === "comment" ? "field is-full" : "field"}>
            <label htmlFor={id}>{field.label}</label>
            {input}
            {error && <p className="field-error">{error}</p>}
          </div>
        );
      })}
    </div>
  );
}

const EMPTY_SUMMARY: Record<TagScope, string> = {
  song: "Composer, conductor, comment and more",
  album: "Label, catalog number, release type and more",
};

/** The collapsible "More tags" section, open from the start when any field of the scope has a value. */
export function MoreTags({ scope, count, children }: { scope: TagScope; count: number; children: React.ReactNode }) {
  return (
    <details className="more-tags panel is-small" open={count > 0 ? true : undefined}>
      <summary>
        More tags <span className="more-tags-note muted-note">{count > 0 ? `${count} set` : EMPTY_SUMMARY[scope]}</span>
      </summary>
      {children}
    </details>
  );
}
