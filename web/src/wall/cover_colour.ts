// The dominant colour of a cover, for the disc and its ink: pixels in hue and lightness buckets
// (greys apart), the bucket with the most weight wins, worked out once per address.
import { textHue } from "./wall_geometry";

function toHsl(r: number, g: number, b: number): [number, number, number] {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255];
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === rn ? (gn - bn) / d + (gn < bn ? 6 : 0) : max === gn ? (bn - rn) / d + 2 : (rn - gn) / d + 4;
  h *= 60;
  return [h, s, l];
}

/** "hsl({h} {s}% {l}%)" of RGBA pixels: saturation at most 0.8, lightness kept within 0.1..0.9. */
export function dominantColour(pixels: ArrayLike<number>): string | null {
  const buckets = new Map<string, { count: number; r: number; g: number; b: number; s: number }>();
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    const [h, s, l] = toHsl(r, g, b);
    const key = s < 0.18 ? `grey${Math.min(4, Math.floor(l * 5))}` : `${Math.floor(h / 30)}:${Math.min(2, Math.floor(l * 3))}`;
    const bucket = buckets.get(key) ?? { count: 0, r: 0, g: 0, b: 0, s: 0 };
    bucket.count++;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
    bucket.s += s;
    buckets.set(key, bucket);
  }
  let best: { count: number; r: number; g: number; b: number; s: number } | null = null;
  let bestScore = -1;
  for (const bucket of buckets.values()) {
    const score = bucket.count * (1 + 0.5 * (bucket.s / bucket.count));
    if (score > bestScore) {
      bestScore = score;
      best = bucket;
    }
  }
  if (!best) return null;
  const [h, s, l] = toHsl(best.r / best.count, best.g / best.count, best.b / best.count);
  return `hsl(${Math.round(h)} ${Math.round(Math.min(0.8, s) * 100)}% ${Math.round(Math.min(0.9, Math.max(0.1, l)) * 100)}%)`;
}

/** The colour of a disc without a cover: the hue of the name and artist. */
export const fallbackColour = (name: string, artist: string) => `hsl(${textHue(name + artist)} 40% 34%)`;

/** Dark ink on a disc lighter than 58%, else light ink. */
export function discInk(colour: string): string {
  const lightness = Number(/(\d+(?:\.\d+)?)%\)$/.exec(colour)?.[1] ?? 0);
  return lightness > 58 ? "rgba(18, 18, 20, 0.88)" : "rgba(255, 255, 255, 0.92)";
}

const colours = new Map<string, Promise<string | null>>();

/** The cover drawn at 32 by 32 pixels and bucketed; null when it can't be read. */
export function coverColour(url: string): Promise<string | null> {
  let pending = colours.get(url);
  if (!pending) {
    pending = new Promise((resolve) => {
      const image = new Image();
      image.decoding = "async";
      image.onload = () => {
        try {
          const canvas = document.createElement("canvas");
          canvas.width = canvas.height = 32;
          const context = canvas.getContext("2d");
          if (!context) return resolve(null);
          context.drawImage(image, 0, 0, 32, 32);
          resolve(dominantColour(context.getImageData(0, 0, 32, 32).data));
        } catch {
          resolve(null);
        }
      };
      image.onerror = () => resolve(null);
      image.src = url;
    });
    colours.set(url, pending);
  }
  return pending;
}
