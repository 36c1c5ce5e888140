// "Replace cover": a new cover from a file the user picks or drops, or from the cover search,
// saved on the album and, when asked, into its music files too.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Search } from "lucide-react";
import { useEffect, useState } from "react";
import { artUrl } from "../api/media";
import { api } from "../api/methods";
import { afterTagEdit } from "../cache/invalidation";
import { countLabel } from "../services/format";
import { storage } from "../services/storage";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { retryBusy } from "./batch";
import { editErrorText } from "./edit_errors";
import { EMBED_KEY, coverGoesIntoFiles, coverOptionFull, coverSourceLine, coverSourceName, replaceCoverDialog, type CoverAlbum } from "./replace_cover";
import { albumMoved } from "./moved_albums";
import { checkCoverImage } from "./tag_fields";
import "./edit.css";

export interface CoverOption {
  source: string;
  key: string;
  title?: string;
  artist?: string;
  year?: number | null;
  thumb?: string;
}

export const coverOptionsQuery = (albumId: string, words: string | null) => ({
  queryKey: ["cover-options", albumId, words] as const,
  queryFn: () => retryBusy(() => api.coverOptions(albumId, words ?? undefined)),
  staleTime: 600_000,
  retry: false,
});

const optionTitle = (option: CoverOption) =>
  [option.title, option.artist, option.year ? String(option.year) : "", coverSourceName(option.source)].filter(Boolean).join(" · ");

/** A cover shown large over a dark backdrop; a click anywhere but the action closes it. */
export function CoverLightbox({
  small,
  full,
  caption,
  source,
  action,
  onClose,
}: {
  small: string;
  full: string;
  caption: string;
  source?: string;
  action?: { label: string; run: () => void };
  onClose: () => void;
}) {
  const [loaded, setLoaded] = useState(false);
  return (
    <div className="lightbox" role="dialog" aria-modal="true" aria-label={caption} onClick={onClose}>
      <div className="lightbox-image">
        <img src={small} alt="" />
        <img src={full} alt={caption} className={loaded ? "is-loaded" : undefined} onLoad={() => setLoaded(true)} />
      </div>
      <p className="lightbox-caption">{caption}</p>
      {source && <p className="lightbox-source">{source}</p>}
      {action && (
        <button
          type="button"
          className="button is-primary"
          onClick={(event) => {
            event.stopPropagation();
            action.run();
            onClose();
          }}
        >
          {action.label}
        </button>
      )}
    </div>
  );
}

function Dialog({ album }: { album: CoverAlbum }) {
  const client = useQueryClient();
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [option, setOption] = useState<CoverOption | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [words, setWords] = useState<string | null>(null);
  const [typed, setTyped] = useState<string | null>(null);
  const intoFiles = coverGoesIntoFiles(album);
  const [embedTicked, setEmbed] = useState(() => storage.get(EMBED_KEY) === "1");
  const embed = intoFiles || embedTicked;
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [slow, setSlow] = useState(false);
  const [bigger, setBigger] = useState<CoverOption | "picked" | null>(null);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const options = useQuery(coverOptionsQuery(album.id, words));

  const artistKnown = album.artist && album.artist.toLowerCase() !== "unknown artist";
  const defaultWords = options.data?.query ?? (artistKnown ? `${album.artist} ${album.name}` : album.name);
  const query = typed ?? defaultWords;

  useEffect(() => {
    setSlow(false);
    if (!options.isFetching) return;
    const timer = setTimeout(() => setSlow(true), 4000);
    return () => clearTimeout(timer);
  }, [options.isFetching]);
  useEffect(() => () => void (preview && URL.revokeObjectURL(preview)), [preview]);

  const pickFile = (picked: File | undefined) => {
    if (!picked) return;
    const problem = checkCoverImage(picked);
    if (problem) {
      setFileError(problem);
      setFile(null);
      setPreview(null);
      return;
    }
    setFileError(null);
    setFile(picked);
    setOption(null);
    setPreview(URL.createObjectURL(picked));
  };
  // A found cover replaces a picked file, whether chosen on its tile or in the lightbox.
  const pickOption = (candidate: CoverOption) => {
    setOption(candidate);
    setFile(null);
    setPreview(null);
    setFileError(null);
  };

  const save = async () => {
    if (saving || (!file && !option)) return;
    setSaving(true);
    setError(null);
    try {
      const answer = file
        ? await api.replaceArt(album.id, file, embed)
        : await api.artFromOption(album.id, { source: option!.source, key: option!.key, embed });
      const saved = answer?.album ?? answer ?? {};
      albumMoved(album.id, saved.id);
      await afterTagEdit(client, { artChanged: [{ albumId: saved.id ?? album.id, artVersion: Number(saved.artVersion ?? album.artVersion + 1) }] });
      toast(`New cover saved for ${album.name}`);
      replaceCoverDialog.close();
    } catch (failure) {
      setError(editErrorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const shownOptions = ((options.data?.covers ?? []) as CoverOption[]).filter((candidate) => !hidden.has(`${candidate.source}:${candidate.key}`));
  const current = album.hasArt ? artUrl(album.id, 256, album.artVersion) : null;
  const pickedImage = preview ?? (option ? option.thumb ?? coverOptionFull(option) : null);
  const lookingFor = words ?? "this album";

  return (
    <Modal wide title="Replace cover" onClose={replaceCoverDialog.close} locked={saving}>
      <div
        className="cover-drop"
        onDragOver={(event) => event.preventDefault()}
        onDrop={(event) => {
          event.preventDefault();
          pickFile(event.dataTransfer.files[0]);
        }}
      >
        {pickedImage ? (
          <button type="button" className="cover-drop-image" aria-label="See the new cover bigger" onClick={() => setBigger("picked")}>
            <img src={pickedImage} alt="" />
          </button>
        ) : current ? (
          <img className="cover-drop-image" src={current} alt={`Cover of ${album.name}`} />
        ) : (
          <span className="cover-drop-image is-empty" />
        )}
        <div>
          <p>{file ? file.name : option ? `${option.title} · ${option.artist}` : "Drop an image here, or choose one."}</p>
          <p className="page-note">JPEG, PNG or WebP, up to 25 MB</p>
          <label className="button is-small">
            Choose image
            <input type="file" className="visually-hidden" accept="image/jpeg,image/png,image/webp" onChange={(event) => pickFile(event.target.files?.[0])} />
          </label>
          <FormError>{fileError}</FormError>
        </div>
      </div>

      <form
        className="match-search"
        onSubmit={(event) => {
          event.preventDefault();
          if (query.trim()) setWords(query.trim());
        }}
      >
        <label className="visually-hidden" htmlFor="cover-query">
          Or search Apple Music and MusicBrainz
        </label>
        <input id="cover-query" className="edit-input" value={query} onChange={(event) => setTyped(event.target.value)} placeholder="Or search Apple Music and MusicBrainz" />
        <button type="submit" className="button" aria-label="Search covers">
          <Search size={16} aria-hidden="true" />
        </button>
      </form>

      {options.isFetching && shownOptions.length === 0 ? (
        <>
          <div className="cover-tiles">
            {Array.from({ length: 6 }, (_, index) => (
              <span key={index} className="cover-tile is-placeholder" />
            ))}
          </div>
          <p className="page-note">
            Looking for covers of {lookingFor}
            {slow ? ". Still looking: many searches at once can take up to a minute." : "…"}
          </p>
        </>
      ) : shownOptions.length === 0 ? (
        <p className="page-note">{options.error ? editErrorText(options.error) : "No covers found. Try other words, or choose an image."}</p>
      ) : (
        <>
          <div className="cover-tiles">
            {shownOptions.map((candidate) => {
              const id = `${candidate.source}:${candidate.key}`;
              const picked = option && `${option.source}:${option.key}` === id;
              return (
                <div key={id} className={picked ? "cover-tile is-picked" : "cover-tile"}>
                  <button
                    type="button"
                    title={optionTitle(candidate)}
                    aria-pressed={Boolean(picked)}
                    onClick={() => pickOption(candidate)}
                  >
                    <img src={candidate.thumb} alt={optionTitle(candidate)} onError={() => setHidden((set) => new Set(set).add(id))} />
                  </button>
                  <button type="button" className="icon-button cover-tile-zoom" aria-label={`See ${candidate.title ?? "this cover"} bigger`} onClick={() => setBigger(candidate)}>
                    <Search size={14} aria-hidden="true" />
                  </button>
                </div>
              );
            })}
          </div>
          <p className="page-note">Click a cover to use it. Hover one to see which album it is from, or use the magnifier to see it bigger.</p>
        </>
      )}

      {intoFiles ? (
        <p className="field-note cover-into-files">
          On this computer the cover is saved into the music files, so every app shows it. It rewrites {countLabel(album.trackCount, "file")}, so it
          takes longer, and the earlier copies use some space until the next backup. A cover file in the album's folder, such as cover.jpg, stays
          as it is: Sonvella shows the one in the music files.
        </p>
      ) : (
        <>
          <label className="check-line">
            <input
              type="checkbox"
              checked={embedTicked}
              onChange={(event) => {
                setEmbed(event.target.checked);
                if (event.target.checked) storage.set(EMBED_KEY, "1");
                else storage.remove(EMBED_KEY);
              }}
            />
            Also save into the music files
          </label>
          <p className="field-note">
            Downloads and syncing to a player already include the cover. Tick this for apps that only read covers inside the files. It rewrites{" "}
            {countLabel(album.trackCount, "file")}, so it takes longer, and the earlier copies use some space until the next backup.
          </p>
        </>
      )}
      {saving && <p role="status">{embed ? `Saving the cover into ${countLabel(album.trackCount, "file")}` : "Saving the cover"}</p>}
      <FormError>{error}</FormError>
      <DialogFooter>
        <button type="button" className="button" disabled={saving} onClick={replaceCoverDialog.close}>
          Cancel
        </button>
        <button type="button" className="button is-primary" disabled={saving || (!file && !option)} onClick={() => void save()}>
          Save cover
        </button>
      </DialogFooter>
      {bigger && (
        <CoverLightbox
          small={bigger === "picked" ? pickedImage ?? "" : bigger.thumb ?? ""}
          full={bigger === "picked" ? (option ? coverOptionFull(option) : pickedImage ?? "") : coverOptionFull(bigger)}
          caption={`${album.name} · ${album.artist}`}
          source={bigger !== "picked" ? coverSourceLine(bigger) : option ? coverSourceLine(option) : undefined}
          action={bigger !== "picked" ? { label: "Use this cover", run: () => pickOption(bigger) } : undefined}
          onClose={() => setBigger(null)}
        />
      )}
    </Modal>
  );
}

export default function ReplaceCoverHost() {
  const album = replaceCoverDialog.use();
  return album ? <Dialog key={album.id} album={album} /> : null;
}
