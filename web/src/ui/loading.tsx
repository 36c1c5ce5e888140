// Loading states: a small spinner, and the full-page state with three lights that fades in late
// so that short loads show nothing.

export function Spinner() {
  return (
    <span className="spinner" role="status">
      <span className="visually-hidden">Loading</span>
    </span>
  );
}

export function PageLoading({ full = false }: { full?: boolean }) {
  return (
    <div className={full ? "page-loading is-full" : "page-loading"} role="status" aria-live="polite">
      <span className="page-loading-lights" aria-hidden="true">
        <i />
        <i />
        <i />
      </span>
      <span className="page-loading-text">Loading</span>
    </div>
  );
}
