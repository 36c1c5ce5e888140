// The error card: the failure's text and, when a retry is given, "Try again".
import { errorText } from "../api/client";

export function ErrorCard({ error, onRetry, title }: { error: unknown; onRetry?: () => void; title?: string }) {
  return (
    <div className="error-card" role="alert">
      {title && <h2 className="error-card-title">{title}</h2>}
      <p className="error-card-text">{errorText(error)}</p>
      {onRetry && (
        <button type="button" className="button" onClick={onRetry}>
          Try again
        </button>
      )}
    </div>
  );
}
