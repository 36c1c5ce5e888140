// An <img> that asks again for an image that failed to load (see image_retry.ts); `onError` runs
// only once it has given up.
import { useEffect, useMemo, useRef, useState, type ImgHTMLAttributes } from "react";
import { imageRetries } from "./image_retry";

type Props = Omit<ImgHTMLAttributes<HTMLImageElement>, "src" | "onError"> & { src: string; onError?: () => void };

export function RetryingImage({ src, onError, ...rest }: Props) {
  const [shown, setShown] = useState(src);
  const giveUp = useRef(onError);
  giveUp.current = onError;
  const retries = useMemo(() => imageRetries(src, setShown, () => giveUp.current?.()), [src]);
  useEffect(() => {
    setShown(src);
    return () => retries.stop();
  }, [src, retries]);
  return <img {...rest} src={shown} onError={() => retries.failed()} />;
}
