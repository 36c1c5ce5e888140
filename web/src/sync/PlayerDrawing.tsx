// The drawing of a player with the text on its screen: a body drawn from its model's measures (or
// its kind's when the model has none), or the user's photo of it. The Sync page decides the texts.
import { playerPhotoUrl } from "../api/media";
import { modelOf, type PlayerType } from "./players";

type Controls = "wheel" | "pad" | "row" | "side" | "knob";

/** A body in a 100-wide box: its height, corner, screen (x, y, w, h), controls and face colour. */
interface Measures {
  height: number;
  corner: number;
  screen: [number, number, number, number];
  controls: Controls;
  face: "light" | "dark" | "metal" | "accent";
}

const KIND_MEASURES: Record<PlayerType, Measures> = {
  card: { height: 150, corner: 14, screen: [12, 12, 76, 58], controls: "pad", face: "light" },
  android: { height: 178, corner: 12, screen: [8, 10, 84, 128], controls: "knob", face: "dark" },
  rockbox: { height: 166, corner: 12, screen: [12, 10, 76, 58], controls: "wheel", face: "metal" },
};

// Our own sketches of each model's shape: tall or squat, where its screen sits, how it is worked.
const MODEL_MEASURES: Record<string, Measures> = {
  "hifiwalker-h2": { height: 160, corner: 10, screen: [12, 12, 76, 62], controls: "pad", face: "dark" },
  "sony-nw-e394": { height: 190, corner: 16, screen: [14, 14, 72, 62], controls: "row", face: "accent" },
  "hiby-r1": { height: 150, corner: 18, screen: [10, 10, 80, 96], controls: "side", face: "dark" },
  "fiio-echo-mini": { height: 132, corner: 10, screen: [14, 12, 72, 46], controls: "row", face: "metal" },
  "shanling-m0-pro": { height: 108, corner: 14, screen: [10, 10, 80, 80], controls: "knob", face: "dark" },
  "shanling-m1-plus": { height: 140, corner: 12, screen: [10, 10, 80, 92], controls: "knob", face: "metal" },
  "surfans-f20": { height: 168, corner: 10, screen: [12, 12, 76, 60], controls: "pad", face: "dark" },
  "surfans-f28": { height: 176, corner: 12, screen: [10, 10, 80, 96], controls: "row", face: "dark" },
  "innioasis-y1": { height: 166, corner: 12, screen: [12, 10, 76, 58], controls: "wheel", face: "light" },
  "sandisk-clip-sport-plus": { height: 112, corner: 20, screen: [16, 14, 68, 44], controls: "pad", face: "accent" },
  "sandisk-clip-jam": { height: 108, corner: 22, screen: [16, 14, 68, 40], controls: "pad", face: "dark" },
  "sony-nw-a306": { height: 178, corner: 10, screen: [8, 8, 84, 136], controls: "side", face: "dark" },
  "sony-nw-zx707": { height: 184, corner: 8, screen: [8, 10, 84, 136], controls: "side", face: "metal" },
  "fiio-m11s": { height: 176, corner: 12, screen: [8, 10, 84, 126], controls: "knob", face: "dark" },
  "fiio-jm21": { height: 172, corner: 14, screen: [8, 10, 84, 124], controls: "side", face: "metal" },
  "fiio-m23": { height: 180, corner: 12, screen: [8, 10, 84, 130], controls: "knob", face: "metal" },
  "hiby-r4": { height: 176, corner: 16, screen: [8, 10, 84, 128], controls: "side", face: "accent" },
  "hiby-r6-iii": { height: 180, corner: 12, screen: [8, 10, 84, 132], controls: "knob", face: "dark" },
  "ibasso-dx180": { height: 178, corner: 10, screen: [8, 10, 84, 130], controls: "knob", face: "metal" },
};

export const measuresOf = (model: string): Measures => MODEL_MEASURES[model] ?? KIND_MEASURES[modelOf(model).type];

export interface DrawingScreen {
  title: string;
  status: string;
  detail?: string;
  progress?: number | null;
  blink?: boolean;
}

/** The controls below (or beside) the screen, in the body's 100-wide box. */
function ControlsArt({ measures }: { measures: Measures }) {
  const [, sy, , sh] = measures.screen;
  const top = sy + sh;
  const room = measures.height - top;
  const cx = 50;
  const cy = top + room / 2;
  const r = Math.min(30, room / 2 - 6);
  switch (measures.controls) {
    case "wheel":
      return (
        <g className="sync-art-keys">
          <circle cx={cx} cy={cy} r={r} />
          <circle cx={cx} cy={cy} r={r * 0.38} className="sync-art-key" />
        </g>
      );
    case "pad":
      return (
        <g className="sync-art-keys">
          <circle cx={cx} cy={cy} r={r * 0.85} />
          {[0, 90, 180, 270].map((angle) => (
            <circle key={angle} cx={cx + Math.cos((angle * Math.PI) / 180) * r * 0.58} cy={cy + Math.sin((angle * Math.PI) / 180) * r * 0.58} r={2.4} className="sync-art-dot" />
          ))}
          <circle cx={cx} cy={cy} r={r * 0.3} className="sync-art-key" />
        </g>
      );
    case "row":
      return (
        <g className="sync-art-keys">
          {[-24, 0, 24].map((dx) => (
            <rect key={dx} x={cx + dx - 9} y={cy - 6} width={18} height={12} rx={4} />
          ))}
        </g>
      );
    case "knob":
      return (
        <g className="sync-art-keys">
          <rect x={96} y={22} width={6} height={18} rx={2} />
          <rect x={cx - 12} y={cy - 2} width={24} height={4} rx={2} className="sync-art-dot" />
        </g>
      );
    default:
      return (
        <g className="sync-art-keys">
          {[20, 34, 48].map((y) => (
            <rect key={y} x={96} y={y} width={5} height={10} rx={2} />
          ))}
          <circle cx={cx} cy={cy} r={Math.min(5, room / 4)} className="sync-art-dot" />
        </g>
      );
  }
}

/** A player drawn with its screen: the title, a status word, a detail line and 20 progress segments. */
export function PlayerDrawing({
  model,
  screen,
  light,
  label,
  photo,
}: {
  model: string;
  screen: DrawingScreen;
  light?: string;
  label?: string;
  photo?: { playerId: string; version: number } | null;
}) {
  if (photo)
    return (
      <div className="sync-drawing is-photo" role="img" aria-label={label ?? screen.title}>
        <img src={playerPhotoUrl(photo.playerId, photo.version)} alt="" />
        {light && <span className={`sync-light is-${light}`} aria-hidden="true" />}
      </div>
    );
  const measures = measuresOf(model);
  const [sx, sy, sw, sh] = measures.screen;
  const lit = screen.progress === null || screen.progress === undefined ? null : Math.round(screen.progress * 20);
  const tall = sh >= 55;
  const pct = (n: number, of: number) => `${(n / of) * 100}%`;
  return (
    <div className={`sync-drawing is-${measures.face}`} role="img" aria-label={label ?? screen.title} style={{ aspectRatio: `104 / ${measures.height}` }}>
      <svg className="sync-art" viewBox={`0 0 104 ${measures.height}`} aria-hidden="true" focusable="false">
        <rect className="sync-art-body" x={1} y={1} width={94} height={measures.height - 2} rx={measures.corner} />
        <rect className="sync-art-bezel" x={sx - 3} y={sy - 3} width={sw + 6} height={sh + 6} rx={4} />
        <ControlsArt measures={measures} />
      </svg>
      <div
        className={screen.blink ? "sync-screen is-blinking" : "sync-screen"}
        style={{ left: pct(sx, 104), top: pct(sy, measures.height), width: pct(sw, 104), height: pct(sh, measures.height) }}
      >
        <div className="sync-screen-title">{screen.title.toUpperCase()}</div>
        <div className="sync-screen-status">{screen.status.toUpperCase()}</div>
        {tall && screen.detail && <div className="sync-screen-detail">{screen.detail}</div>}
        {lit !== null && (
          <div className="sync-screen-bar">
            {Array.from({ length: 20 }, (_, i) => (
              <i key={i} className={i < lit ? "is-lit" : ""} />
            ))}
          </div>
        )}
      </div>
      {light && <span className={`sync-light is-${light}`} aria-hidden="true" />}
    </div>
  );
}
