// How full the user's Kestle is, and about how many more CD-quality albums fit.
import { Link } from "react-router";
import { albumEstimate, formatSize, share } from "../../services/format";

const wholeNumber = new Intl.NumberFormat("en-US");

export function StorageMeter({ usedBytes, quotaBytes }: { usedBytes: number; quotaBytes: number }) {
  const used = formatSize(usedBytes);
  const quota = formatSize(quotaBytes);
  const part = share(usedBytes, quotaBytes);
  const percent = Math.round(part * 100);
  const room = albumEstimate(quotaBytes - usedBytes).cd;
  return (
    <Link className="storage-meter" to="/settings/data" aria-label={`Kestle: ${used} of ${quota} used, ${percent}%`}>
      <span className="storage-meter-line">
        <span className="chip">Kestle</span>
        <span>
          {used} of {quota}
        </span>
      </span>
      <span className="storage-meter-bar">
        <span
          className={part > 0.9 ? "storage-meter-fill is-danger" : "storage-meter-fill"}
          style={{ width: usedBytes > 0 ? `max(5px, ${percent}%)` : "0" }}
        />
      </span>
      <span className="storage-meter-room" title="Albums of about 45 minutes in CD-quality FLAC">
        {room === 0 ? "Full" : `Room for ~${wholeNumber.format(room)} albums`}
      </span>
    </Link>
  );
}
