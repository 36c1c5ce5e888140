// The Upload page: picked or dropped folders and files are shown for review, grouped into albums,
// and go to the upload list only when the user presses Upload; below, the list's progress.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Bell, BellOff, FolderOpen, RotateCcw, Square, Upload } from "lucide-react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { Link } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { albumsQuery, devicesQuery, statsQuery, subsonicQuery } from "../cache/keys";
import { BetterCopies } from "../edit/BetterCopies";
import { doneSteps } from "../library/home_facts";
import { DetailsFieldset, WhatToStoreFieldset } from "../online/StoreChoices";
import { useUploadConvert, useUploadDetails } from "../online/preferences";
import { countLabel, formatSize } from "../services/format";
import { isIgnoredPath, isZipPath } from "./file_kinds";
import { ProgressBar } from "../ui/blocks";
import { setUploadSound, useUploadSound } from "./chime";
import { cardFacts, cardStatus, matchSummary, releaseCoverUrl, tagOverrides } from "./lookup";
import { uploadStore } from "./page_store";
import { UploadAlbums } from "./UploadAlbums";
import { duplicateHints, otherFilesLine, reviewLine, reviewPicks, zipPickId, zipProblem, type PickedZip } from "./review";
import { filesFromList, folderInputProps } from "./dropped_files";
import { useFileDrop } from "./file_drop";
import { takeHandedOffFiles } from "./hand_off";
import { StorageMeter } from "./StorageMeter";
import { ReviewCard } from "./ReviewCard";
import { EditDetailsDialog, FindDetailsDialog } from "./DetailsDialogs";
import { useReviewLookups } from "./review_lookups";
import type { PickedFile, UploadSnapshot, UploadStore } from "./store";
import type { ReleaseCandidate } from "../edit/match";
import { InterruptedZipsNotice, ZipCards } from "./ZipCards";
import { summaryText, uploadSummary } from "./summary";
import "./upload.css";

/** How often the summary for screen readers is told again while uploads run. */
const SPOKEN_EVERY_MS = 3000;

const NO_LIST: UploadSnapshot = { items: [], interrupted: [], interruptedZips: [], otherSkipped: 0, zips: [] };
const stillList = () => () => {};

/** The page's upload list, or the fixed snapshot of a preview (no store, no requests). */
function useUploadList(store: UploadStore | null, preview: UploadSnapshot | undefined) {
  return useSyncExternalStore(store?.subscribe ?? stillList, store?.getSnapshot ?? (() => preview ?? NO_LIST));
}

/** `text` as a screen reader should hear it: at once the first time, then at most every 3 s. */
function useSpokenText(text: string): string {
  const [spoken, setSpoken] = useState(text);
  const latest = useRef(text);
  latest.current = text;
  useEffect(() => {
    const timer = window.setInterval(() => setSpoken(latest.current), SPOKEN_EVERY_MS);
    return () => window.clearInterval(timer);
  }, []);
  return spoken;
}

/**
 * The Upload page. With `preview` (the first run's preview) it shows that fixed snapshot instead
 * of the page's upload list and asks the service nothing.
 */
export default function UploadPage({ preview }: { preview?: UploadSnapshot } = {}) {
  useDocumentTitle("Upload");
  const client = useQueryClient();
  const live = preview === undefined;
  const store = live ? uploadStore(client) : null;
  const snapshot = useUploadList(store, preview);
  const [picks, setPicks] = useState<PickedFile[]>([]);
  const [zips, setZips] = useState<PickedZip[]>([]);
  const folderInput = useRef<HTMLInputElement>(null);
  const filesInput = useRef<HTMLInputElement>(null);
  const review = useMemo(() => reviewPicks(picks, zips), [picks, zips]);
  const readingZips = zips.filter((zip) => zip.status === "reading");
  const tracks = review.albums.reduce((sum, album) => sum + album.tracks, 0);
  const pickedBytes = review.albums.reduce((sum, album) => sum + album.bytes, 0);
  const convert = useUploadConvert();
  const detailsChoice = useUploadDetails();
  const sound = useUploadSound();
  const { lookups, tags, edits, using, use, undo, setEdit, retry, lookNow, forget } = useReviewLookups(review.albums);
  const [details, setDetails] = useState<{ kind: "edit" | "find"; id: string } | null>(null);
  const facts = useMemo(() => new Map(review.albums.map((album) => [album.id, cardFacts(album, tags.get(album.id))])), [review.albums, tags]);
  const statuses = new Map(review.albums.map((album) => [album.id, cardStatus(lookups.get(album.id), edits.get(album.id))]));
  const picking = picks.length > 0 || zips.length > 0;
  const detailsAlbum = details ? review.albums.find((album) => album.id === details.id) : undefined;
  const kestleAlbums = useQuery({ ...albumsQuery("name", "mine", null, "kestle", null), staleTime: 60_000, enabled: live && picking });
  const stats = useQuery({ ...statsQuery(), enabled: live });
  const hints = duplicateHints(
    review.albums.map((album) => {
      const edit = edits.get(album.id);
      const known = facts.get(album.id)!;
      return { id: album.id, album: edit?.album ?? known.album, artist: edit?.albumArtist ?? known.artist, tracks: album.tracks, bytes: album.bytes, status: statuses.get(album.id)! };
    }),
    (kestleAlbums.data ?? []) as { name: string; artist: string; trackCount: number }[],
  );
  const likely = review.albums.filter((album) => {
    const lookup = lookups.get(album.id);
    const status = statuses.get(album.id);
    return (status === "strong" || status === "likely") && lookup?.state === "answered" && lookup.candidate;
  });
  const edited = review.albums.filter((album) => edits.has(album.id)).length;
  const unmatched = review.albums.filter((album) => ["weak", "none"].includes(statuses.get(album.id)!)).length;
  const statsData = stats.data as { quotaBytes?: number | null; usedBytes?: number } | undefined;
  const roomLeft = typeof statsData?.quotaBytes === "number" ? Math.max(0, statsData.quotaBytes - (statsData.usedBytes ?? 0)) : null;
  const overRoom = roomLeft !== null && pickedBytes > roomLeft;

  // Zips are read at once and shown by what is inside them; other files join the picks once each.
  const addPicks = (more: PickedFile[]) => {
    const zipPicks = more.filter((pick) => isZipPath(pick.path) && !isIgnoredPath(pick.path));
    const newZips = zipPicks.map((pick) => pick.file).filter((file, index, all) =>
      !zips.some((zip) => zip.id === zipPickId(file)) && all.findIndex((other) => zipPickId(other) === zipPickId(file)) === index);
    if (newZips.length > 0) {
      setZips((current) => [...current, ...newZips.map((file) => ({ id: zipPickId(file), file, status: "reading" as const }))]);
      for (const file of newZips) {
        const settle = (change: Partial<PickedZip>) =>
          setZips((current) => current.map((zip) => (zip.id === zipPickId(file) ? { ...zip, ...change } : zip)));
        import("./zip_scan").then(
          ({ scanZip, ZipError }) => scanZip(file).then(
            (scan) => settle({ status: "ready", scan }),
            (error: unknown) => settle({ status: "error", error: error instanceof ZipError ? error.message : "This zip could not be opened." }),
          ),
          () => settle({ status: "error", error: "This zip could not be opened." }),
        );
      }
    }
    const files = more.filter((pick) => !isZipPath(pick.path));
    setPicks((current) => {
      const taken = new Set(current.map((pick) => `${pick.path}|${pick.file.size}`));
      return [...current, ...files.filter((pick) => !taken.has(`${pick.path}|${pick.file.size}`))];
    });
  };
  const fromInput = (input: HTMLInputElement | null) => {
    if (!input?.files) return;
    addPicks(filesFromList(input.files));
    input.value = "";
  };
  const drop = useFileDrop(addPicks, live);
  // Music picked in the first run's step arrives here once, to be reviewed like a pick of this page.
  useEffect(() => {
    const handed = takeHandedOffFiles();
    if (handed) addPicks(handed);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const startUpload = async () => {
    if (!store) return;
    const readyZips = zips.filter((zip) => zip.status === "ready" && zip.scan?.albums.length).map((zip) => ({ file: zip.file, path: zip.file.name }));
    const releases = coverReleases();
    const overrides = tagOverrides(review.albums, edits, detailsChoice === "keep", releases);
    const previews = await coverPreviews(releases);
    store.add([...picks, ...readyZips], overrides, previews);
    setPicks([]);
    setZips([]);
    forget();
  };
  /** The release an album's cover comes from when its files bring none: the chosen one, else the likely one. */
  const releaseOf = (id: string): ReleaseCandidate | null => {
    const lookup = lookups.get(id);
    const likelyOne = lookup?.state === "answered" && lookup.candidate && ["strong", "likely"].includes(statuses.get(id)!) ? lookup.candidate : null;
    return edits.get(id)?.release ?? likelyOne;
  };
  // Albums whose files are known to bring no cover (no folder art, no picture in the first file)
  // take the chosen release's cover, or the likely one's.
  const coverReleases = () => {
    const releases = new Map<string, ReleaseCandidate>();
    for (const album of review.albums) {
      const read = tags.get(album.id);
      if (album.art || !read || read.get(album.files[0]?.path)?.picture) continue;
      const release = releaseOf(album.id);
      if (release) releases.set(album.id, release);
    }
    return releases;
  };
  // What each album's files show as their cover once they go up: the folder's art (a zip's is
  // read out of the zip now) or the first file's picture, else the cover of its release in `releases`.
  const coverPreviews = async (releases: ReadonlyMap<string, ReleaseCandidate>) => {
    const previews: Record<string, Blob | string> = {};
    for (const album of review.albums) {
      const art = album.art ? await album.art.open().catch(() => null) : null;
      const picture = tags.get(album.id)?.get(album.files[0]?.path)?.picture;
      const preview = art ?? picture ?? releaseCoverUrl(releases.get(album.id), 500);
      if (preview) for (const file of album.files) previews[file.path] = preview;
    }
    return previews;
  };
  const cancelPicks = () => {
    setPicks([]);
    setZips([]);
    forget();
  };
  const removeAlbum = (album: (typeof review.albums)[number]) => {
    if (album.zip) return setZips((current) => current.filter((zip) => zip.id !== album.zip!.id));
    const paths = new Set([...album.files.map((file) => file.path), album.art?.path]);
    setPicks((current) => current.filter((pick) => !paths.has(pick.path)));
  };

  const summary = uploadSummary(snapshot.items);
  const noRoom = snapshot.items.filter((item) => item.kind === "audio" && item.status === "rejected" && item.reason?.startsWith("No room left")).length;
  const zipBusy = snapshot.zips.some((zip) => zip.status === "reading" || zip.status === "asking");
  const showProgress = snapshot.items.length > 0 || snapshot.otherSkipped > 0 || snapshot.zips.length > 0;
  const progressTitle = summary.active > 0 ? "Uploading"
    : snapshot.zips.some((zip) => zip.status === "reading") ? "Reading"
    : snapshot.zips.some((zip) => zip.status === "asking") ? "Waiting for you"
    : summary.total === 0 ? "Nothing to upload" : summary.cancelled > 0 ? "Stopped" : "Done";

  const added = snapshot.items.filter((item) => item.kind === "audio" && item.status === "added");
  const finishedAdding = added.length > 0 && summary.active === 0;
  const spoken = useSpokenText(showProgress ? `${progressTitle}. ${summaryText(summary, snapshot.otherSkipped)}` : "");

  return (
    <section className="page upload-page" {...drop.handlers}>
      <div className="upload-page-head">
        <h2 className="page-title">Upload</h2>
        {live && <StorageMeter stats={stats.data} />}
      </div>
      <p className="page-note">
        {picking
          ? "Check what you picked and how to store it. Nothing uploads until you press Upload."
          : "Add folders, files or .zip downloads. You'll see what's in them before anything uploads, and anything already in your library is skipped."}
      </p>
      <input ref={folderInput} type="file" hidden multiple {...folderInputProps} aria-label="Choose a folder"
        onChange={(event) => fromInput(event.currentTarget)} />
      <input ref={filesInput} type="file" hidden multiple aria-label="Choose a .zip or files" onChange={(event) => fromInput(event.currentTarget)} />

      {snapshot.interrupted.length > 0 && (
        <div className="upload-notice" role="status">
          <span>{countLabel(snapshot.interrupted.length, "file")} did not finish last time. Add the same folder again to pick up where it stopped. Finished files are skipped.</span>
          <button type="button" className="button is-quiet is-small" onClick={() => store?.dismissInterrupted()}>Dismiss</button>
        </div>
      )}
      <InterruptedZipsNotice zips={snapshot.interruptedZips} onDismiss={() => store?.dismissInterruptedZips()} />

      {!picking ? (
        <div className={`upload-drop${drop.over ? " is-over" : ""}`}>
          <Upload aria-hidden size={36} />
          <div className="upload-drop-title" role="status">{drop.reading ? "Reading folders" : "Drop folders, files or .zip"}</div>
          <div className="upload-muted">.zip · FLAC, ALAC, WAV, AIFF, MP3, AAC, Ogg and Opus, plus cover.jpg</div>
          <div className="upload-actions">
            <button type="button" className="button" onClick={() => filesInput.current?.click()}>Choose a .zip or files</button>
            <button type="button" className="button is-primary" onClick={() => folderInput.current?.click()}>
              <FolderOpen aria-hidden size={16} /> Choose a folder
            </button>
          </div>
        </div>
      ) : (
        <div className="upload-review">
          <div className="upload-head">
            <h3>Ready to upload</h3>
            <div className="upload-actions">
              <button type="button" className="button is-small" onClick={() => filesInput.current?.click()}>Add files</button>
              <button type="button" className="button is-small" onClick={() => folderInput.current?.click()}>Add folder</button>
            </div>
          </div>
          <p className="upload-review-line">{reviewLine(review)}</p>
          {review.albums.length > 0 && (
            <div className="upload-match-summary">
              <span className="upload-muted">{matchSummary([...statuses.values()])}</span>
              {likely.length > 0 && (
                <button type="button" className="button is-small" onClick={() => likely.forEach((album) => {
                  const lookup = lookups.get(album.id);
                  if (lookup?.state === "answered" && lookup.candidate && !edits.has(album.id)) void use(album, lookup.candidate);
                })}>
                  {likely.length === 1 ? "Use the likely match" : `Use all ${likely.length} likely matches`}
                </button>
              )}
            </div>
          )}
          <ul className="upload-cards">
            {review.albums.map((album) => (
              <ReviewCard key={album.id} album={album} facts={facts.get(album.id)!} lookup={lookups.get(album.id)} edit={edits.get(album.id)}
                status={statuses.get(album.id)!} hint={hints.get(album.id)} convert={convert} using={using.has(album.id)}
                picture={tags.get(album.id)?.get(album.files[0]?.path)?.picture ?? null}
                releaseCover={releaseCoverUrl(releaseOf(album.id), 250)} tagsRead={tags.has(album.id)}
                onUse={(candidate) => void use(album, candidate)} onUndo={() => undo(album.id)}
                onRemove={() => removeAlbum(album)} onEdit={() => setDetails({ kind: "edit", id: album.id })}
                onFind={() => {
                  lookNow(album);
                  setDetails({ kind: "find", id: album.id });
                }} />
            ))}
          </ul>
          {detailsAlbum && details?.kind === "edit" && (
            <EditDetailsDialog facts={facts.get(detailsAlbum.id)!} tags={tags.get(detailsAlbum.id)} edit={edits.get(detailsAlbum.id)}
              onSave={(edit) => setEdit(detailsAlbum.id, edit)} onClose={() => setDetails(null)} />
          )}
          {detailsAlbum && details?.kind === "find" && (
            <FindDetailsDialog facts={facts.get(detailsAlbum.id)!} tags={tags.get(detailsAlbum.id)} edit={edits.get(detailsAlbum.id)}
              lookup={lookups.get(detailsAlbum.id)} hasCover={Boolean(detailsAlbum.art || tags.get(detailsAlbum.id)?.get(detailsAlbum.files[0]?.path)?.picture)}
              onRetry={() => retry(detailsAlbum)} onUse={(candidate) => void use(detailsAlbum, candidate)} onClose={() => setDetails(null)} />
          )}
          {drop.reading && <p className="upload-muted" role="status">Reading folders</p>}
          {readingZips.map((zip) => <p key={zip.id} className="upload-muted">Looking inside {zip.file.name}</p>)}
          {zips.map((zip) => {
            const problem = zipProblem(zip);
            return problem && (
              <div key={zip.id} className="upload-notice">
                <span><strong>{zip.file.name}</strong>: {problem}</span>
                <button type="button" className="button is-quiet is-small"
                  onClick={() => setZips((current) => current.filter((other) => other.id !== zip.id))}>Remove</button>
              </div>
            );
          })}
          {review.albums.length === 0 && readingZips.length === 0 && <p className="upload-muted">No music in what you picked.</p>}
          {review.other > 0 && <p className="upload-muted">{otherFilesLine(review.other, review.nested)}</p>}
          <div className="upload-choices">
            <WhatToStoreFieldset />
            <DetailsFieldset />
          </div>
          {overRoom && (
            <p className="upload-muted">This is {formatSize(pickedBytes)} and you have {formatSize(roomLeft!)} left. Files already in your library do not count.</p>
          )}
          <div className="upload-bar">
            <span>
              {edited > 0 ? `Your changes to ${countLabel(edited, "album")} are written into the files as they upload.` : "Check the details, then upload."}
              {unmatched > 0 && ` ${countLabel(unmatched, "album")} without details from MusicBrainz: ${unmatched === 1 ? "it uses" : "they use"} what the files and folders say.`}
            </span>
            <div className="upload-actions">
              <button type="button" className="button" onClick={cancelPicks}>Cancel</button>
              <button type="button" className="button is-primary" disabled={tracks === 0 || readingZips.length > 0} onClick={() => void startUpload()}>
                {readingZips.length > 0 ? "Reading zip" : overRoom ? "Upload what fits" : `Upload ${countLabel(tracks, "track")}`}
              </button>
            </div>
          </div>
        </div>
      )}

      {showProgress && (
        <div className="upload-progress">
          <div className="upload-head">
            <h3>{progressTitle}</h3>
            <div className="upload-actions">
              {summary.failed > 0 && summary.active === 0 && (
                <button type="button" className="button is-small" onClick={() => store?.retryFailed()}>
                  <RotateCcw aria-hidden size={14} /> Try failed again
                </button>
              )}
              <button type="button" className="button is-small is-quiet" onClick={() => setUploadSound(!sound)}
                title={sound ? "A chime when the upload finishes. Click to turn off." : "No chime. Click to turn on."}>
                {sound ? <Bell aria-hidden size={14} /> : <BellOff aria-hidden size={14} />} Sound when done: {sound ? "on" : "off"}
              </button>
              {summary.active > 0 || zipBusy ? (
                <button type="button" className="button is-small" onClick={() => store?.cancel()}><Square aria-hidden size={14} /> Stop</button>
              ) : (
                <button type="button" className="button is-small" onClick={() => store?.clearFinished()}>Clear list</button>
              )}
            </div>
          </div>
          {store && <ZipCards zips={snapshot.zips} items={snapshot.items} store={store} />}
          <ProgressBar share={summary.progress} label="Upload progress" />
          <p className="upload-summary">
            {summaryText(summary, snapshot.otherSkipped)}
            {finishedAdding && <> <Link to="/library?type=albums&sort=recent">See what you added</Link></>}
          </p>
          <p className="upload-muted">{formatSize(summary.bytesDone)} of {formatSize(summary.bytesTotal)}</p>
          {noRoom > 0 && (
            <p className="upload-problem">{countLabel(noRoom, "track")} didn't fit in your Kestle. Files already in your library do not count.</p>
          )}
          {summary.preparing > 0 && <p className="upload-muted">Checking {countLabel(summary.preparing, "file")} against your library</p>}
          {snapshot.otherSkipped > 0 && (
            <p className="upload-muted">Only music files and folder art (cover.jpg, folder.jpg) are uploaded. Things like .cue, .log and scans stay on your computer.</p>
          )}
          {finishedAdding && <NextSteps trackIds={added.map((item) => item.trackId).filter((id): id is string => Boolean(id))} live={live} />}
        </div>
      )}
      <UploadAlbums items={snapshot.items} store={store} />
      <p className="visually-hidden" role="status" aria-live="polite">{spoken}</p>
      {drop.over && picking && (
        <div className="upload-drop-overlay" aria-hidden="true">
          <Upload size={40} />
          <span>Drop to add</span>
        </div>
      )}
    </section>
  );
}

/**
 * After tracks were added: the next step of the first run while it is not done (playing the
 * music on a phone), and the offer of better copies for songs the added tracks improve on.
 */
function NextSteps({ trackIds, live }: { trackIds: string[]; live: boolean }) {
  const devices = useQuery({ ...devicesQuery(), enabled: live });
  const subsonic = useQuery({ ...subsonicQuery(), enabled: live });
  const phones = ((devices.data?.devices ?? []) as { platform?: string }[]).some((device) => device.platform === "ios" || device.platform === "android");
  const known = devices.isSuccess && subsonic.isSuccess;
  const phoneDone = doneSteps({
    hasFolder: false, uploadedTracks: 0, allTimePlays: 0, hasPhone: phones,
    hasAppPassword: Boolean(subsonic.data?.hasAppPassword ?? subsonic.data?.appPassword),
  }).phone;
  return (
    <>
      {(known || !live) && !phoneDone && (
        <p className="upload-next">
          <strong>Next:</strong> <Link to="/settings/devices">play it on your phone</Link>, with the Sonvella app or any Subsonic app.
        </p>
      )}
      {live && trackIds.length > 0 && <BetterCopies tracks={trackIds} />}
    </>
  );
}
