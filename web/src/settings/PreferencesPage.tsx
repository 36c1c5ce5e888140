// The Preferences page: appearance, the artist pages' parts, playback, suggestions and uploads.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { albumWallAvailable, ALBUMS_VIEW_KEY } from "../app/library_views";
import { useSession } from "../app/session";
import { hiddenSuggestionsQuery } from "../cache/keys";
import { ARTIST_PAGE_PARTS, setArtistPagePart, useArtistPagePart, type ArtistPagePart } from "../library/artist_parts";
import { getPlayer, usePlayerState } from "../player";
import { playChime, setUploadSound, useUploadSound } from "../uploads/chime";
import { setTheme, useTheme, type ThemeChoice } from "../services/theme";
import { toast } from "../services/toast";
import { ErrorCard } from "../ui/ErrorCard";
import { ON_OFF, SettingRow, SettingsSection, SettingsShell, SHOW_HIDE } from "./SettingsShell";
import { Segmented } from "../ui/segmented";
import { setStored, useStored } from "./stored_choice";

const THEMES = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
] as const;

// These choices are kept by the program, not by one browser: the window and every browser opened on
// this computer share them.
const ON_THIS_COMPUTER = "Kept on this computer, for the window and every browser.";

export function PreferencesPage() {
  const { storage, own } = useSession();
  return (
    <SettingsShell current="preferences" title="Preferences">
      <Appearance wallAvailable={albumWallAvailable({ storage, own })} />
      <ArtistPages />
      {storage && <Playback own={own} />}
      {storage && !own && <Suggestions />}
      {storage && !own && <Uploads />}
    </SettingsShell>
  );
}

function Appearance({ wallAvailable }: { wallAvailable: boolean }) {
  const theme = useTheme();
  const wall = useStored(ALBUMS_VIEW_KEY) === "cases";
  const start = useStored("sonvella.start") === "wall" ? "wall" : "home";
  return (
    <SettingsSection heading="Appearance">
      <SettingRow label="Theme">
        <Segmented<ThemeChoice> label="Theme" value={theme} choices={THEMES} onChange={setTheme} />
      </SettingRow>
      {wallAvailable && (
        <SettingRow
          label="Album wall"
          note={"The best way to browse and play: Albums opens as a wall of CD cases, and every album on its case with the tracks beside it. Off keeps the grid and album pages. " + ON_THIS_COMPUTER}
        >
          <Segmented label="Album wall" value={wall ? "on" : "off"} choices={ON_OFF} onChange={(value) => setStored(ALBUMS_VIEW_KEY, value === "on" ? "cases" : "classic")} />
        </SettingRow>
      )}
      {wallAvailable && wall && (
        <SettingRow label="Open Sonvella to" note="Album wall opens straight onto your collection. The Home key still goes Home.">
          <Segmented
            label="Open Sonvella to"
            value={start}
            choices={[
              { value: "home", label: "Home" },
              { value: "wall", label: "Album wall" },
            ]}
            onChange={(value) => setStored("sonvella.start", value)}
          />
        </SettingRow>
      )}
    </SettingsSection>
  );
}

function ArtistPartRow({ part, label, detail }: { part: ArtistPagePart; label: string; detail: string }) {
  const on = useArtistPagePart(part);
  return (
    <SettingRow label={label} note={detail}>
      <Segmented label={label} value={on ? "on" : "off"} choices={SHOW_HIDE} onChange={(value) => setArtistPagePart(part, value === "on")} />
    </SettingRow>
  );
}

function ArtistPages() {
  return (
    <SettingsSection heading="Artist pages">
      {ARTIST_PAGE_PARTS.map((entry) => (
        <ArtistPartRow key={entry.part} {...entry} />
      ))}
      <p className="field-note">Also in the ••• menu at the top of an artist page. {ON_THIS_COMPUTER}</p>
    </SettingsSection>
  );
}

function Playback({ own }: { own: boolean }) {
  const quality = usePlayerState((state) => state.quality);
  const keepPlaying = usePlayerState((state) => state.keepPlaying);
  return (
    <SettingsSection heading="Playback">
      <SettingRow label="Stream quality" note="Original plays your files as they are. Data saver streams a smaller copy, for mobile data.">
        <Segmented
          label="Stream quality"
          value={quality}
          choices={[
            { value: "original", label: "Original" },
            { value: "data-saver", label: "Data saver" },
          ]}
          onChange={(value) => getPlayer().setQuality(value)}
        />
      </SettingRow>
      {!own && (
        <SettingRow label="Keep playing" note={"When your queue ends, keep going with songs from your library like the last one. " + ON_THIS_COMPUTER}>
          <Segmented label="Keep playing" value={keepPlaying ? "on" : "off"} choices={ON_OFF} onChange={(value) => getPlayer().setKeepPlaying(value === "on")} />
        </SettingRow>
      )}
    </SettingsSection>
  );
}

function ShownRow({ storageKey, label, note }: { storageKey: string; label: string; note: string }) {
  const shown = useStored(storageKey) !== "off";
  return (
    <SettingRow label={label} note={note}>
      <Segmented label={label} value={shown ? "on" : "off"} choices={SHOW_HIDE} onChange={(value) => setStored(storageKey, value === "on" ? null : "off")} />
    </SettingRow>
  );
}

interface HiddenItem {
  kind: string;
  mbid: string;
  name: string;
}

function Suggestions() {
  const client = useQueryClient();
  const hidden = useQuery(hiddenSuggestionsQuery());
  const showAgain = useMutation({
    mutationFn: (item: HiddenItem) => api.showSuggestion(item.kind, item.mbid),
    onSuccess: () =>
      Promise.all(
        [hiddenSuggestionsQuery().queryKey, ["discover"], ["playlists"], ["kestlePicks"]].map((queryKey) => client.invalidateQueries({ queryKey })),
      ),
    onError: (failure) => toast(errorText(failure), "error"),
  });
  const items: HiddenItem[] = hidden.data?.hidden ?? hidden.data?.items ?? [];
  return (
    <SettingsSection heading="Suggestions">
      <ShownRow storageKey="sonvella.home.findMusic" label="Discover on Home" note="New albums to find, shown while your library is small. Browse in the sidebar always has them." />
      <ShownRow storageKey="sonvella.home.picks" label="Picked for you on Home" note="Albums from your Kestle by artists like the ones you play, once it has 100 albums or more." />
      <p className="field-note">{ON_THIS_COMPUTER}</p>
      <div className="setting-label">Hidden from suggestions</div>
      {hidden.isError ? (
        <ErrorCard error={hidden.error} onRetry={() => void hidden.refetch()} />
      ) : items.length === 0 ? (
        hidden.isSuccess && <p className="field-note">Nothing hidden. Use Not interested in Discover, or Less of this artist in a mix.</p>
      ) : (
        <ul className="settings-rows">
          {items.map((item) => (
            <li key={`${item.kind}:${item.mbid}`} className="settings-row-item">
              <span>
                {item.name} <span className="chip">{item.kind === "artist" ? "Artist" : "Album"}</span>
              </span>
              <button type="button" className="button is-small" disabled={showAgain.isPending} onClick={() => showAgain.mutate(item)}>
                Show again
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="field-note">Hidden artists and albums stay out of Discover, Daily Mixes, Rediscover and Picked for you. Your own music doesn’t change.</p>
    </SettingsSection>
  );
}

function Uploads() {
  const on = useUploadSound();
  return (
    <SettingsSection heading="Uploads">
      <SettingRow label="Sound when an upload finishes" note={"A soft chime, a lower one if something wasn't added. " + ON_THIS_COMPUTER}>
        <Segmented
          label="Sound when an upload finishes"
          value={on ? "on" : "off"}
          choices={ON_OFF}
          onChange={(value) => {
            setUploadSound(value === "on");
            if (value === "on") playChime("done");
          }}
        />
      </SettingRow>
    </SettingsSection>
  );
}
