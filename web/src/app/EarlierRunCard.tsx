// What a tab shows once the run of Sonvella that served it has ended. Each start serves the page at
// an address of its own, so nothing this tab could try reaches the running Sonvella: the card
// offers nothing to press, and says where the way in is.
import { FullWindowPanel } from "./FullWindowPanel";

export function EarlierRunCard() {
  return (
    <FullWindowPanel>
      <div className="offline-card" role="alert">
        <h2 className="offline-card-title">This tab belongs to an earlier run of Sonvella.</h2>
        <p>Sonvella started again or stopped since this tab opened, and each run has an address of its own.</p>
        <p>
          Open Sonvella at the address it printed when it started. If you don't have it, start Sonvella again (run{" "}
          <code>./scripts/run</code> once more): it prints a fresh address to open. With a window, Sonvella is in its
          window.
        </p>
      </div>
    </FullWindowPanel>
  );
}
