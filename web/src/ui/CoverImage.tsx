// A cover picture that becomes the placeholder square when it can't be had (the service down, the
// art gone), where the browser would draw its broken-image icon. A new address is tried again.
import { useState, type ImgHTMLAttributes } from "react";

type Props = Omit<ImgHTMLAttributes<HTMLImageElement>, "onError"> & { src: string };

export function CoverImage({ className, src, ...rest }: Props) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) return <span className={className ? `${className} cover-placeholder` : "cover-placeholder"} aria-hidden="true" />;
  return <img className={className} src={src} {...rest} onError={() => setFailed(src)} />;
}
