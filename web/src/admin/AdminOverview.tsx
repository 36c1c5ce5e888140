// The administration page's overview: activity over the chosen period, with a bar chart per
// figure and the all-time figures of the accounts.
import { useQuery } from "@tanstack/react-query";
import { ArrowDown, ArrowUp } from "lucide-react";
import { useState } from "react";
import { adminOverviewQuery } from "../cache/keys";
import { countLabel, formatSize } from "../services/format";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { comparison, periods, storeRange, storedRange } from "./admin_model";

interface Series {
  total: number;
  previous?: number | null;
  byBucket: number[];
  today?: number;
  all?: number;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const bucketName = (day: string, weekly: boolean) => {
  const date = new Date(`${day}T00:00:00Z`);
  const name = `${MONTHS[date.getUTCMonth()]} ${date.getUTCDate()}`;
  return weekly ? `Week of ${name}` : name;
};

function Chart({ values, buckets, weekly, unit }: { values: number[]; buckets: string[]; weekly: boolean; unit: string }) {
  const highest = Math.max(1, ...values);
  const first = buckets[0] ? new Date(`${buckets[0]}T00:00:00Z`) : null;
  return (
    <div className="admin-chart">
      <div className="admin-bars">
        {values.map((value, index) => (
          <span
            key={buckets[index] ?? index}
            className="admin-bar"
            style={{ height: `${value === 0 ? 0 : Math.max(8, (value / highest) * 100)}%` }}
            title={`${bucketName(buckets[index] ?? "", weekly)}: ${value.toLocaleString("en-US")} ${unit}`}
          />
        ))}
      </div>
      <div className="admin-chart-ends">
        <span>{first ? (weekly ? `${MONTHS[first.getUTCMonth()]} ${first.getUTCFullYear()}` : bucketName(buckets[0], false)) : ""}</span>
        <span>{weekly ? "This week" : "Today"}</span>
      </div>
    </div>
  );
}

export function AdminOverview({ summary }: { summary: Record<string, number> | undefined }) {
  const [days, setDays] = useState(storedRange);
  const overview = useQuery(adminOverviewQuery(days));
  const period = periods.find((entry) => entry.days === days) ?? periods[1];
  const data = overview.data;
  const weekly = data?.bucketDays === 7;
  const cards: { label: string; series: Series | undefined; note: (series: Series) => string; hint: string; unit: string }[] = [
    { label: "Active people", series: data?.active, note: (series) => `${series.today ?? 0} today`, hint: "Used Sonvella: web, an app or a Subsonic app", unit: "people" },
    {
      label: "Plays",
      series: data?.plays,
      note: (series) => `${Math.round(series.total / Math.max(1, (data?.buckets?.length ?? 1) * (data?.bucketDays ?? 1))).toLocaleString("en-US")} a day`,
      hint: "Songs played, every app",
      unit: "plays",
    },
    { label: "New accounts", series: data?.signups, note: (series) => `${series.all ?? 0} in all`, hint: "Sign-ups", unit: "sign-ups" },
  ];
  const share = (part: number) => (summary?.accounts ? ` · ${Math.round((part / summary.accounts) * 100)}%` : "");
  return (
    <section className="admin-section">
      <div className="admin-section-head">
        <h3>Overview</h3>
        <div className="segmented" role="radiogroup" aria-label="Period">
          {periods.map((entry) => (
            <button
              key={entry.days}
              type="button"
              role="radio"
              aria-checked={entry.days === days}
              className={entry.days === days ? "segment is-on" : "segment"}
              onClick={() => {
                storeRange(entry.days);
                setDays(entry.days);
              }}
            >
              {entry.button}
            </button>
          ))}
        </div>
      </div>
      {overview.isError ? (
        <ErrorCard error={overview.error} onRetry={() => void overview.refetch()} />
      ) : !data ? (
        <PageLoading />
      ) : (
        <div className={overview.isPlaceholderData ? "admin-cards is-dimmed" : "admin-cards"}>
          {cards.map(({ label, series, note, hint, unit }) => {
            if (!series) return null;
            const compared = comparison(series.total, series.previous, period.before);
            return (
              <div key={label} className="admin-card panel" title={hint}>
                <div className="muted-note">
                  {label} {period.label}
                </div>
                <div className="admin-card-figure">{series.total.toLocaleString("en-US")}</div>
                <div className="muted-note">
                  {note(series)}
                  {compared && (
                    <span className={compared.arrow ? `admin-trend is-${compared.arrow}` : "admin-trend"}>
                      {" · "}
                      {compared.arrow === "up" && <ArrowUp size={12} aria-hidden="true" />}
                      {compared.arrow === "down" && <ArrowDown size={12} aria-hidden="true" />}
                      {compared.text}
                    </span>
                  )}
                </div>
                <Chart values={series.byBucket} buckets={data.buckets} weekly={weekly} unit={unit} />
              </div>
            );
          })}
        </div>
      )}
      {summary && (
        <>
          <div className="admin-figures">
            <span title="Added at least one song of their own (sample songs left out)">Uploaded {summary.uploaded.toLocaleString("en-US")}{share(summary.uploaded)}</span>
            <span title="Played at least one song">Played {summary.played.toLocaleString("en-US")}{share(summary.played)}</span>
            <span title="Households started">Households {summary.households.toLocaleString("en-US")}</span>
            <span title="Songs added, and the space they take">
              Songs {summary.songs.toLocaleString("en-US")} · {formatSize(summary.usedBytes)}
            </span>
          </div>
          <p className="field-note">
            The counts are all time. Leaves out {countLabel(summary.leftOut, "account")}: you, those marked as yours and test accounts. Days are UTC.
          </p>
        </>
      )}
    </section>
  );
}
