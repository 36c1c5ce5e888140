// The Upload page's storage meter: how much of the Kestle is used, as a bar that turns to the
// danger colour past 90 %; with no quota in the statistics, only what is used.
import { kestleUse } from "../online/status";
import { formatSize } from "../services/format";
import { ProgressBar } from "../ui/blocks";

export function StorageMeter({ stats }: { stats: { quotaBytes?: number | null; usedBytes?: number | null } | undefined }) {
  if (!stats) return null;
  const { used, quota, share } = kestleUse(stats);
  return (
    <div className="upload-meter">
      <span className="upload-meter-title">Kestle</span>
      <span className="upload-muted">{quota === null ? `${formatSize(used)} used` : `${formatSize(used)} of ${formatSize(quota)}`}</span>
      {share !== null && <ProgressBar share={share} tone={share > 0.9 ? "danger" : "accent"} label="Kestle used" />}
    </div>
  );
}
