// The equaliser's curve: the grid, the summed response with the selected band's own dashed behind
// it, one numbered point per band (sliders for the keys), the width arrows beside the selected
// point, and the spectrum meter behind it all. Every change goes through the store.
import { useEffect, useRef, useState } from "react";
import { curveResponse, EQ_LIMITS, hasGain, logFrequencies, newBand, type EqBand } from "./eq";
import { eqOutput } from "./eq_output";
import { eqStore } from "./eq_store";
import {
  arrowDragQ,
  AXIS_HIGH,
  AXIS_LOW,
  bandKeyChange,
  bandReadout,
  bandSpan,
  bandSpokenValue,
  FREQ_GRID,
  GAIN_GRID,
  kindOf,
  MARGIN,
  meterLevels,
  meterSegments,
  METER_FREQS,
  METER_SEGMENTS,
  newMeter,
  roundFreq,
  roundGain,
  stepMeter,
  wheelQ,
  type CurveGeometry,
} from "./panel_math";

const clamp = (x: number, low: number, high: number) => Math.min(high, Math.max(low, x));
const CURVE_POINTS = logFrequencies(260, AXIS_LOW, AXIS_HIGH);
const ARROW_OFFSET = 13;

type Drag =
  | { kind: "move"; band: number; gesture: string }
  | { kind: "width"; band: number; gesture: string; side: "left" | "right"; x: number; startQ: number };

/** The meter behind the curve, drawn on every animation frame while the graph runs. */
function SpectrumMeter({ geometry, dim }: { geometry: CurveGeometry; dim: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const rate = eqStore.get().outputRate;
  useEffect(() => {
    const analyser = eqOutput.analyser();
    const context = canvas.current?.getContext("2d");
    if (!analyser || !rate || !context) return;
    const bins = new Float32Array(analyser.frequencyBinCount);
    const columns = newMeter();
    const plotTop = MARGIN.top;
    const plotHeight = geometry.height - MARGIN.top - MARGIN.bottom;
    const segment = plotHeight / METER_SEGMENTS;
    const columnWidth = Math.max(2, ((geometry.width - MARGIN.left - MARGIN.right) / METER_FREQS.length) * 0.7);
    const colour = (i: number) => `hsl(${Math.round(120 - (120 * i) / (METER_SEGMENTS - 1))} 80% 45%)`;
    let last = performance.now();
    let frame = 0;
    const draw = (now: number) => {
      analyser.getFloatFrequencyData(bins);
      stepMeter(columns, meterLevels(bins, rate, analyser.fftSize), (now - last) / 1000);
      last = now;
      context.clearRect(0, 0, geometry.width, geometry.height);
      columns.forEach((column, k) => {
        const x = geometry.xOf(METER_FREQS[k]) - columnWidth / 2;
        const { lit, redPeak } = meterSegments(column);
        for (let i = 0; i < METER_SEGMENTS; i++) {
          context.fillStyle = i === redPeak ? "hsl(0 80% 50%)" : i < lit ? colour(i) : "rgb(128 128 128 / 0.12)";
          context.fillRect(x, plotTop + plotHeight - (i + 1) * segment + 1, columnWidth, segment - 1);
        }
      });
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [geometry, rate]);
  if (!rate || !eqOutput.analyser()) return null;
  return <canvas ref={canvas} className={dim ? "eq-meter is-dim" : "eq-meter"} width={geometry.width} height={geometry.height} aria-hidden="true" />;
}

export function EqCurve({
  bands,
  dim,
  selected,
  onSelect,
  geometry,
}: {
  bands: EqBand[];
  dim: boolean;
  selected: number | null;
  onSelect: (band: number | null) => void;
  geometry: CurveGeometry;
}) {
  const { width, height, xOf, yOf } = geometry;
  const svg = useRef<SVGSVGElement>(null);
  const drag = useRef<Drag | null>(null);
  const [widthDrag, setWidthDrag] = useState<number | null>(null);
  const path = (values: number[]) => CURVE_POINTS.map((f, i) => `${i ? "L" : "M"}${xOf(f).toFixed(1)},${yOf(values[i] || 0).toFixed(1)}`).join(" ");
  const selectedBand = selected !== null ? bands[selected] : undefined;

  // The wheel sets the selected band's Q; the page must not scroll, so the listener is not passive.
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  useEffect(() => {
    const element = svg.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const index = selectedRef.current;
      const band = index !== null ? eqStore.profile().bands[index] : undefined;
      if (index === null || !band) return;
      event.preventDefault();
      eqStore.updateBand(index, { q: wheelQ(band.q, event.deltaY) }, `wheel-${index}`);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  const point = (event: React.PointerEvent) => {
    const box = svg.current!.getBoundingClientRect();
    return { x: ((event.clientX - box.left) / box.width) * width, y: ((event.clientY - box.top) / box.height) * height };
  };
  const valuesAt = ({ x, y }: { x: number; y: number }) => ({
    freq: clamp(roundFreq(geometry.freqAt(x)), 20, 20000),
    gain: clamp(roundGain(geometry.gainAt(y)), EQ_LIMITS.gain.min, EQ_LIMITS.gain.max),
  });

  const onPointerDown = (event: React.PointerEvent<SVGSVGElement>) => {
    if (event.button !== 0) return;
    const at = point(event);
    const gesture = `drag-${Date.now()}`;
    const target = event.target as Element;
    const arrow = target.closest("[data-arrow]")?.getAttribute("data-arrow") as "left" | "right" | undefined;
    const hit = target.closest("[data-band]")?.getAttribute("data-band");
    if (arrow && selected !== null && selectedBand) {
      drag.current = { kind: "width", band: selected, gesture, side: arrow, x: event.clientX, startQ: selectedBand.q };
      setWidthDrag(selected);
    } else if (hit != null) {
      drag.current = { kind: "move", band: Number(hit), gesture };
      onSelect(Number(hit));
    } else if (geometry.inPlot(at.x, at.y) && bands.length < EQ_LIMITS.bands) {
      const { freq, gain } = valuesAt(at);
      eqStore.edit((p) => ({ bands: [...p.bands, { ...newBand(freq), gain }] }), gesture);
      drag.current = { kind: "move", band: bands.length, gesture };
      onSelect(bands.length);
    } else {
      onSelect(null);
      return;
    }
    // Pressing keeps the focus on the point, not on the page, so its keys work straight away.
    if (hit == null && !arrow) event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: React.PointerEvent<SVGSVGElement>) => {
    const current = drag.current;
    if (!current) return;
    const band = eqStore.profile().bands[current.band];
    if (!band) return;
    if (current.kind === "width") {
      const scale = width / svg.current!.getBoundingClientRect().width;
      eqStore.updateBand(current.band, { q: arrowDragQ(current.startQ, (event.clientX - current.x) * scale, current.side) }, current.gesture);
      return;
    }
    const { freq, gain } = valuesAt(point(event));
    eqStore.updateBand(current.band, hasGain(band.type) ? { freq, gain } : { freq }, current.gesture);
  };
  const endDrag = () => {
    drag.current = null;
    setWidthDrag(null);
  };

  const spanned = widthDrag !== null ? bands[widthDrag] : undefined;
  const plotBottom = height - MARGIN.bottom;
  return (
    <div className="eq-curve-box" style={{ width, height }}>
      <SpectrumMeter geometry={geometry} dim={dim} />
      <svg
        ref={svg}
        className={dim ? "eq-curve is-dim" : "eq-curve"}
        width={width}
        height={height}
        viewBox={`0 0 ${width} ${height}`}
        role="img"
        aria-label="EQ curve. Click to add a band."
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        {FREQ_GRID.map(({ freq, label }) => (
          <g key={label}>
            <line className="grid" x1={xOf(freq)} x2={xOf(freq)} y1={MARGIN.top} y2={plotBottom} />
            <text className="axis-label" x={xOf(freq)} y={height - 6} textAnchor="middle">
              {label}
            </text>
          </g>
        ))}
        {GAIN_GRID.map((db) => (
          <g key={db}>
            <line className={db === 0 ? "grid is-zero" : "grid"} x1={MARGIN.left} x2={width - MARGIN.right} y1={yOf(db)} y2={yOf(db)} />
            <text className="axis-label" x={MARGIN.left - 4} y={yOf(db) + 3} textAnchor="end">
              {db > 0 ? `+${db}` : db}
            </text>
          </g>
        ))}
        <text className="axis-label" x={MARGIN.left - 4} y={MARGIN.top - 8} textAnchor="end">
          dB
        </text>
        {spanned &&
          bandSpan(spanned).map((f, i) => (
            <line key={i} className="band-span" x1={xOf(clamp(f, AXIS_LOW, AXIS_HIGH))} x2={xOf(clamp(f, AXIS_LOW, AXIS_HIGH))} y1={MARGIN.top} y2={plotBottom} />
          ))}
        {selectedBand && <path d={path(curveResponse([selectedBand], CURVE_POINTS, 48000))} className="band-curve" fill="none" />}
        <path d={path(curveResponse(bands, CURVE_POINTS, 48000))} className="curve" fill="none" />
        {bands.map((band, i) => {
          const x = xOf(clamp(band.freq, 20, 20000));
          const y = yOf(hasGain(band.type) ? clamp(band.gain, -15, 15) : 0);
          return (
            <g
              key={i}
              data-band={i}
              className={`point${band.on ? " is-on" : ""}${i === selected ? " is-selected" : ""}`}
              tabIndex={0}
              role="slider"
              aria-label={`Band ${i + 1}, ${kindOf(band).label}`}
              aria-valuemin={EQ_LIMITS.freq.min}
              aria-valuemax={20000}
              aria-valuenow={band.freq}
              aria-valuetext={bandSpokenValue(band)}
              onFocus={() => onSelect(i)}
              onKeyDown={(event) => {
                const change = bandKeyChange(band, event.key, event.shiftKey, event.altKey);
                if (!change) return;
                event.preventDefault();
                event.stopPropagation();
                eqStore.updateBand(i, change, `keys-${i}`);
              }}
            >
              <circle cx={x} cy={y} r={i === selected ? 9 : 8} />
              <text x={x} y={y + 3.5} textAnchor="middle">
                {i + 1}
              </text>
            </g>
          );
        })}
        {selectedBand && selected !== null && (
          <>
            {(["left", "right"] as const).map((side) => {
              const x = xOf(clamp(selectedBand.freq, 20, 20000)) + (side === "left" ? -ARROW_OFFSET : ARROW_OFFSET);
              const y = yOf(hasGain(selectedBand.type) ? clamp(selectedBand.gain, -15, 15) : 0);
              const out = side === "left" ? -1 : 1;
              const tip = `${x - 2 * out},${y - 4.5} ${x - 2 * out},${y + 4.5} ${x + 4 * out},${y}`;
              return (
                <g key={side} data-arrow={side} className="width-arrow">
                  <title>Drag to make this band wider or narrower</title>
                  <rect x={x - 6} y={y - 8} width={12} height={16} fill="transparent" />
                  <polygon points={tip} />
                </g>
              );
            })}
            <text className="band-readout" x={width - MARGIN.right} y={MARGIN.top - 8} textAnchor="end">
              {bandReadout(selectedBand, selected)}
            </text>
          </>
        )}
      </svg>
    </div>
  );
}
