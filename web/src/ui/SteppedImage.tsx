// A large picture that shows a small copy of itself until the large one has arrived, so a big
// cover never leaves an empty square while it loads.
import { useState } from "react";

interface SteppedImageProps {
  /** The large image; without it nothing is drawn. */
  src: string | undefined;
  /** The small copy shown meanwhile (loaded first, usually already cached from a card). */
  small: string | undefined;
  alt: string;
  className?: string;
  onError?: () => void;
}

/** Shows `small` until `src` has loaded, then `src`; a failing `src` leaves `small` in place. */
export function SteppedImage({ src, small, alt, className, onError }: SteppedImageProps) {
  const [loaded, setLoaded] = useState<string | null>(null);
  if (!src) return null;
  const ready = loaded === src;
  return (
    <>
      {!ready && small && <img className={className} src={small} alt={alt} />}
      <img
        className={className}
        src={src}
        alt={alt}
        // Inline, so no class's display rule can show it early.
        style={!ready && small ? { display: "none" } : undefined}
        onLoad={() => setLoaded(src)}
        onError={onError}
      />
    </>
  );
}
