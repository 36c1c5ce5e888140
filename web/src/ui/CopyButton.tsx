// Copies a text and says "Copied" for a moment; falls back to a hidden text field when the
// clipboard interface is refused.
import { useEffect, useState } from "react";

function copyThroughField(text: string): void {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.append(field);
  field.select();
  try {
    document.execCommand("copy");
  } finally {
    field.remove();
  }
}

export function CopyButton({ text, label = "Copy" }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      className="button is-quiet"
      onClick={async () => {
        try {
          await navigator.clipboard.writeText(text);
        } catch {
          copyThroughField(text);
        }
        setCopied(true);
      }}
    >
      {copied ? "Copied" : label}
    </button>
  );
}
