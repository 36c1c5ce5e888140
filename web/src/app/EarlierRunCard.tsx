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
          To get in now, open the first line that the Sonvella running now printed when it started: a file only you can
          read, which lets your browser in for as long as that Sonvella runs (in most terminals a click on it opens it).
        </p>
        <p>
          If you don't have it, start Sonvella again as you usually do: from your applications menu, or{" "}
          <code>sonvella</code> in a terminal. While Sonvella runs, that starts no second copy: it brings the window
          forward, or prints the way in again. With a window, Sonvella is in its window.
        </p>
      </div>
    </FullWindowPanel>
  );
}
