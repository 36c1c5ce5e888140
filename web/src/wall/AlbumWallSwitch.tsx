// "Album wall": the switch between the wall of CD cases and the album grid, shown on the wall's
// bar and in the library's album header. Switching stores the choice and opens the other view.
import { useNavigate } from "react-router";
import { ALBUMS_VIEW_KEY } from "../app/library_views";
import { setStored, useStored } from "../settings/stored_choice";
import "./wall_switch.css";

export function AlbumWallSwitch({ visibleLabel }: { visibleLabel?: string }) {
  const navigate = useNavigate();
  const on = useStored(ALBUMS_VIEW_KEY) === "cases";
  return (
    <label className="wall-switch" title={on ? "Album wall on. Turn it off for the grid" : "Album wall: your albums as CD cases"}>
      <input
        type="checkbox"
        role="switch"
        aria-label="Album wall"
        checked={on}
        onChange={() => {
          setStored(ALBUMS_VIEW_KEY, on ? "classic" : "cases");
          navigate(on ? "/library?type=albums" : "/wall");
        }}
      />
      <span className="wall-switch-track" aria-hidden="true" />
      {visibleLabel && <span>{visibleLabel}</span>}
    </label>
  );
}
