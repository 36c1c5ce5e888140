// The forms around a player: adding one (from the list of models, or by its kind when it isn't
// listed), its settings with each change sent at once, and removing it.
import { useQueryClient } from "@tanstack/react-query";
import { useRef, useState } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { Segmented } from "../ui/segmented";
import { syncController } from "./controller";
import { isValidMusicFolder } from "./files";
import { changePlayer, replacePlayer } from "./player_changes";
import { PlayerDrawing } from "./PlayerDrawing";
import {
  AUDIO_LABELS,
  AUTO_SYNC_CHOICES,
  MUSIC_FOLDER_REFUSED,
  PLAYER_TYPES,
  PLAYLIST_FORMATS,
  defaultPlayerName,
  modelDescription,
  modelOf,
  modelOptions,
  newPlayerModel,
  playerModels,
  type PlayerType,
  type SyncPlayer,
} from "./players";

const BRANDS = [...new Set(playerModels.filter((model) => model.brand).map((model) => model.brand!))].sort((a, b) => a.localeCompare(b, "en"));
const brandModels = (brand: string | undefined) =>
  playerModels.filter((model) => model.brand === brand).sort((a, b) => (brand ? a.label.localeCompare(b.label, "en") : 0));

/** A select of the models: with `pick`, "Choose your player" first and the brands only; else "Any player", then the brands. */
function ModelSelect({ value, onChange, pick = false, label }: { value: string; onChange: (key: string) => void; pick?: boolean; label?: string }) {
  const options = (brand?: string) =>
    brandModels(brand).map((model) => (
      <option key={model.key} value={model.key}>
        {model.label}
      </option>
    ));
  return (
    <select className="select" value={value} aria-label={label} onChange={(event) => onChange(event.target.value)}>
      {pick ? <option value="">Choose your player</option> : <optgroup label="Any player">{options()}</optgroup>}
      {BRANDS.map((brand) => (
        <optgroup key={brand} label={brand}>
          {options(brand)}
        </optgroup>
      ))}
    </select>
  );
}

const TYPE_CHOICES = (Object.keys(PLAYER_TYPES) as PlayerType[]).map((type) => ({ value: type, label: PLAYER_TYPES[type].label }));
const FLAC_CHOICES = [
  { value: "flac", label: "Plays FLAC" },
  { value: "generic", label: "No FLAC" },
] as const;

export function AddPlayerForm({ first, onCancel, onAdded }: { first: boolean; onCancel?: () => void; onAdded: (player: SyncPlayer) => void }) {
  const client = useQueryClient();
  const [listed, setListed] = useState("");
  const [type, setType] = useState<PlayerType>("card");
  const [flac, setFlac] = useState<"flac" | "generic">("flac");
  const [name, setName] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const model = newPlayerModel(listed, type, flac);
  const chosen = modelOf(model);
  const fallbackName = defaultPlayerName(listed, type);
  const note = listed ? chosen.note : PLAYER_TYPES[type].note;
  const submit = async () => {
    setBusy(true);
    setError("");
    try {
      const player = (await api.createPlayer({ name: name.trim() || fallbackName, model })) as SyncPlayer;
      await client.invalidateQueries({ queryKey: ["syncPlayers"] });
      onAdded(player);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="sync-panel panel sync-add"
      onSubmit={(event) => {
        event.preventDefault();
        if (!busy) void submit();
      }}
    >
      <h2>{first ? "Your player" : "Add a player"}</h2>
      <div className="sync-add-grid">
        <div>
          <label className="field">
            <span>Which player?</span>
            <ModelSelect pick value={listed} onChange={setListed} />
          </label>
          {listed ? (
            <p className="field-note">{modelDescription(listed)}</p>
          ) : (
            <div className="sync-add-kind">
              <p className="sync-field-title">Not in the list? What kind of player is it?</p>
              <div className="sync-kinds" role="radiogroup" aria-label="Not in the list? What kind of player is it?">
                {TYPE_CHOICES.map((choice) => (
                  <label key={choice.value} className={type === choice.value ? "sync-fit-choice is-active" : "sync-fit-choice"}>
                    <input type="radio" name="player-kind" checked={type === choice.value} onChange={() => setType(choice.value)} />
                    <span>
                      <strong>{choice.label}</strong>
                      <small>{PLAYER_TYPES[choice.value].description}</small>
                    </span>
                  </label>
                ))}
              </div>
              {type === "card" && (
                <>
                  <p className="sync-field-title">Does it play FLAC?</p>
                  <Segmented label="Does it play FLAC?" value={flac} choices={FLAC_CHOICES} onChange={setFlac} />
                  <p className="field-note">Not sure? Most do, and you can change it later.</p>
                </>
              )}
            </div>
          )}
          {!listed && note && <p className="field-note">{note}</p>}
          <label className="field">
            <span>Name</span>
            <input className="input" maxLength={60} placeholder={fallbackName} value={name} onChange={(event) => setName(event.target.value)} />
          </label>
          <FormError>{error}</FormError>
          <div className="sync-actions toolbar">
            <button type="submit" className="button is-primary" disabled={busy}>
              Add player
            </button>
            {onCancel && (
              <button type="button" className="button" onClick={onCancel}>
                Cancel
              </button>
            )}
          </div>
        </div>
        <PlayerDrawing model={model} screen={{ title: name.trim() || fallbackName, status: "Hello" }} label={`${name.trim() || fallbackName}: Hello`} />
      </div>
    </form>
  );
}

const PHOTO_TYPES = "image/jpeg,image/png,image/webp";

/** "Picture": the drawing or the user's photo of the player, a new photo, or none. */
function PictureSetting({ player, change }: { player: SyncPlayer; change: (value: Partial<SyncPlayer>) => void }) {
  const client = useQueryClient();
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const hasPhoto = player.photoVersion !== null && player.photoVersion !== undefined;
  const upload = async (file: File) => {
    setBusy(true);
    try {
      const answer = (await api.uploadPlayerPhoto(player.id, file)) as SyncPlayer;
      replacePlayer(client, player.id, () => answer);
      if (answer.image !== "photo") change({ image: "photo" });
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusy(false);
      void client.invalidateQueries({ queryKey: ["syncPlayers"] });
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await api.deletePlayerPhoto(player.id);
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusy(false);
      void client.invalidateQueries({ queryKey: ["syncPlayers"] });
    }
  };
  return (
    <div className="field sync-picture">
      <span>Picture</span>
      <div className="sync-picture-row">
        <label className="sync-check">
          <input type="radio" name={`picture-${player.id}`} checked={player.image !== "photo" || !hasPhoto} onChange={() => change({ image: "model" })} />
          Use the drawing
        </label>
        {hasPhoto && (
          <label className="sync-check">
            <input type="radio" name={`picture-${player.id}`} checked={player.image === "photo"} onChange={() => change({ image: "photo" })} />
            Use your photo
          </label>
        )}
        <button type="button" className="button" disabled={busy} onClick={() => input.current?.click()}>
          {hasPhoto ? "New photo" : "Use your own photo"}
        </button>
        {hasPhoto && (
          <button type="button" className="button" disabled={busy} onClick={() => void remove()}>
            Remove photo
          </button>
        )}
        <input
          ref={input}
          type="file"
          accept={PHOTO_TYPES}
          aria-label="Photo of your player"
          hidden
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            if (file) void upload(file);
          }}
        />
      </div>
      <small className="field-note">JPEG, PNG or WebP</small>
    </div>
  );
}

export function PlayerSettings({ player, onClose }: { player: SyncPlayer; onClose: () => void }) {
  const client = useQueryClient();
  const [name, setName] = useState(player.name);
  const [folder, setFolder] = useState(player.options.musicFolder);
  const [folderError, setFolderError] = useState("");
  const change = (value: Partial<Omit<SyncPlayer, "options">> & { options?: Partial<SyncPlayer["options"]> }) =>
    void changePlayer(
      client,
      player.id,
      (shown) => ({ ...shown, ...value, options: { ...shown.options, ...value.options } }),
      () => api.updatePlayer(player.id, value),
    );
  const saveName = () => {
    const trimmed = name.trim();
    if (trimmed && trimmed !== player.name) change({ name: trimmed });
  };
  const saveFolder = () => {
    if (folder === player.options.musicFolder) return;
    if (!isValidMusicFolder(folder)) {
      setFolderError(MUSIC_FOLDER_REFUSED);
      setFolder(player.options.musicFolder);
      return;
    }
    setFolderError("");
    change({ options: { musicFolder: folder } });
  };
  const layout = PLAYLIST_FORMATS.find((format) => format.value === player.options.playlistFormat);
  const cardName = syncController().getSnapshot().cards[player.id]?.name;
  return (
    <Modal title={`${player.name} settings`} onClose={onClose}>
      <form
        className="sync-settings"
        onSubmit={(event) => {
          event.preventDefault();
          saveName();
        }}
      >
        <label className="field">
          <span>Name</span>
          <input className="input" maxLength={60} value={name} onChange={(event) => setName(event.target.value)} onBlur={saveName} />
        </label>
        <label className="field">
          <span>Player</span>
          <ModelSelect value={player.model} onChange={(key) => change({ model: key, options: modelOptions(key) })} />
        </label>
        <p className="field-note">{modelDescription(player.model)}</p>
        <PictureSetting player={player} change={change} />
        <label className="field">
          <span>Audio</span>
          <select className="select" value={player.options.audio} onChange={(event) => change({ options: { audio: event.target.value as SyncPlayer["options"]["audio"] } })}>
            {Object.entries(AUDIO_LABELS).map(([value, { label }]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <p className="field-note">{AUDIO_LABELS[player.options.audio].description}</p>
        <div className="sync-checks">
          <label className="sync-check">
            <input type="checkbox" checked={player.options.covers} onChange={(event) => change({ options: { covers: event.target.checked } })} /> Covers
          </label>
          <label className="sync-check">
            <input type="checkbox" checked={player.options.playlists} onChange={(event) => change({ options: { playlists: event.target.checked } })} /> Playlists
          </label>
        </div>
        <label className="field">
          <span>Music goes in</span>
          <input
            className="input"
            maxLength={60}
            placeholder="This folder"
            value={folder}
            onChange={(event) => setFolder(event.target.value)}
            onBlur={saveFolder}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                saveFolder();
              }
            }}
          />
        </label>
        <FormError>{folderError}</FormError>
        <p className="field-note">
          {player.options.musicFolder ? `Albums go in the ${player.options.musicFolder} folder on the card.` : "Albums go straight into the folder chosen as the card."} Changing it moves the
          music Sonvella put there.
        </p>
        {player.options.playlists && (
          <>
            <label className="field">
              <span>Playlist files</span>
              <select className="select" value={player.options.playlistFormat} onChange={(event) => change({ options: { playlistFormat: event.target.value as SyncPlayer["options"]["playlistFormat"] } })}>
                {PLAYLIST_FORMATS.map((format) => (
                  <option key={format.value} value={format.value}>
                    {format.label}
                  </option>
                ))}
              </select>
            </label>
            {layout && (
              <p className="field-note" data-testid="playlist-example">
                <code>{layout.example}</code>
              </p>
            )}
            {player.model === "hifiwalker-h2" && player.options.playlistFormat !== "root-m3u8" && (
              <p className="field-note">HiFi Walker’s guide puts playlists at the card’s top level. If yours don’t show on the H2, choose that.</p>
            )}
          </>
        )}
        <label className="field">
          <span>Auto-sync</span>
          <select className="select" value={player.autoSync} onChange={(event) => change({ autoSync: event.target.value as SyncPlayer["autoSync"] })}>
            {AUTO_SYNC_CHOICES.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <p className="field-note">
          {AUTO_SYNC_CHOICES.find((choice) => choice.value === player.autoSync)?.note} Auto-sync works while Sonvella is running on this computer, also with its window
          closed.
        </p>
        <div className="field">
          <span>Card</span>
          <p>
            {syncController().hasCard(player.id) ? (
              <>
                {cardName} on this computer{" "}
                <button type="button" className="link-button" onClick={() => void syncController().forgetCard(player.id)}>
                  Forget card
                </button>
              </>
            ) : (
              "No card chosen on this computer yet."
            )}
          </p>
        </div>
      </form>
      <DialogFooter>
        <RemoveInline player={player} onRemoved={onClose} />
        <button type="button" className="button is-primary" onClick={onClose}>
          Done
        </button>
      </DialogFooter>
    </Modal>
  );
}

const REMOVAL_TEXT = "Sonvella forgets this player: what goes on it, its settings and its sync history. Nothing on its memory card is deleted.";

/** Removing a player: its card forgotten, the player deleted, the players asked again and a notice. */
function useRemovePlayer(player: SyncPlayer, onRemoved: () => void) {
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await syncController().forgetCard(player.id);
      await api.deletePlayer(player.id);
      await client.invalidateQueries({ queryKey: ["syncPlayers"] });
      toast(`${player.name} removed`);
      onRemoved();
    } catch (error) {
      toast(errorText(error), "error");
      setBusy(false);
    }
  };
  return { busy, remove };
}

/** "Remove player" inside the settings, asked inline. */
function RemoveInline({ player, onRemoved }: { player: SyncPlayer; onRemoved: () => void }) {
  const [asking, setAsking] = useState(false);
  const { busy, remove } = useRemovePlayer(player, onRemoved);
  if (!asking)
    return (
      <button type="button" className="button sync-danger" onClick={() => setAsking(true)}>
        Remove player
      </button>
    );
  return (
    <div className="sync-remove-inline" role="group" aria-label="Remove player">
      <p>{REMOVAL_TEXT}</p>
      <div className="sync-actions toolbar">
        <button type="button" className="button" onClick={() => setAsking(false)}>
          Cancel
        </button>
        <button type="button" className="button sync-danger" disabled={busy} onClick={() => void remove()}>
          Remove player
        </button>
      </div>
    </div>
  );
}

export function RemovePlayer({ player, onClose }: { player: SyncPlayer; onClose: () => void }) {
  const { busy, remove } = useRemovePlayer(player, onClose);
  return (
    <Modal title="Remove player" onClose={onClose}>
      <p>{REMOVAL_TEXT}</p>
      <DialogFooter>
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button sync-danger" disabled={busy} onClick={() => void remove()}>
          Remove player
        </button>
      </DialogFooter>
    </Modal>
  );
}
