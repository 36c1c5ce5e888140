// The last onboarding step: the first music, uploaded, played from a folder, or ripped from CDs.
import { useRef, useState } from "react";
import type { User } from "../../api/types";
import { PHONE_APP_URL } from "../../app/build_settings";
import { commandErrorText, libraryAddFolder } from "../../native/commands";
import { albumEstimate, formatSize } from "../../services/format";
import { toast } from "../../services/toast";
import { filesFromDrop, filesFromList, folderInputProps } from "../../uploads/dropped_files";
import { handOffFiles } from "../../uploads/hand_off";
import type { PickedFile } from "../../uploads/store";
import type { StepProps } from "./step_props";
import { StepFrame } from "./StepFrame";

const wholeNumber = new Intl.NumberFormat("en-US");

/** "100 GB holds about 3,000 songs in MP3, or 3,000 in FLAC." with songs ten times the album estimate. */
export function capacityLine(bytes: number): string | null {
  if (!(bytes > 0)) return null;
  const estimate = albumEstimate(bytes);
  return `${formatSize(bytes)} holds about ${wholeNumber.format(estimate.mp3 * 10)} songs in MP3, or ${wholeNumber.format(estimate.cd * 10)} in FLAC.`;
}

export function AlbumStep(props: StepProps & { user: User; newAccountBytes: number }) {
  const [menu, setMenu] = useState(false);
  const [reading, setReading] = useState(false);
  const files = useRef<HTMLInputElement>(null);
  const folder = useRef<HTMLInputElement>(null);
  const capacity = capacityLine(props.user.quotaBytes > 0 ? props.user.quotaBytes : props.newAccountBytes);
  // The Upload page takes the chosen music from the hand-over slot and shows it for review.
  const toUpload = (picked: PickedFile[]) => {
    if (picked.length === 0) return;
    handOffFiles(picked);
    props.finish("/upload");
  };
  const fromInput = (input: HTMLInputElement) => {
    const picked = filesFromList(input.files);
    input.value = "";
    toUpload(picked);
  };

  return (
    <StepFrame
      props={props}
      title="Upload your first album"
      heading="Upload your first album"
      corner={
        <button type="button" className="link-button" onClick={() => props.finish()}>
          Skip for now
        </button>
      }
    >
      <div
        className="drop-zone"
        onDragOver={(event) => event.preventDefault()}
        onDrop={async (event) => {
          event.preventDefault();
          setReading(true);
          try {
            toUpload(await filesFromDrop(event.dataTransfer.items));
          } finally {
            setReading(false);
          }
        }}
      >
        <p className="drop-zone-title" role="status">{reading ? "Reading the folder…" : "Drop albums, folders or zips"}</p>
        <p className="drop-zone-note">FLAC, ALAC, WAV, MP3 and more · Kept as uploaded</p>
        <button
          type="button"
          className="button is-primary"
          onClick={() => (window.matchMedia?.("(pointer: coarse)").matches ? files.current?.click() : setMenu((was) => !was))}
        >
          Choose music
        </button>
        {menu && (
          <div className="menu" role="menu">
            <button type="button" role="menuitem" className="menu-item" onClick={() => files.current?.click()}>
              Files or zips <span className="menu-note">Songs, or albums downloaded as .zip</span>
            </button>
            <button type="button" role="menuitem" className="menu-item" onClick={() => folder.current?.click()}>
              A folder <span className="menu-note">An album, or a folder full of albums</span>
            </button>
          </div>
        )}
        <input ref={files} type="file" multiple hidden aria-label="Files or zips" onChange={(event) => fromInput(event.currentTarget)} />
        <input
          ref={folder}
          type="file"
          hidden
          aria-label="A folder"
          {...folderInputProps}
          onChange={(event) => fromInput(event.currentTarget)}
        />
      </div>
      <div className="onboarding-rows">
        <button
          type="button"
          className="row-button"
          onClick={async () => {
            try {
              if (await libraryAddFolder()) props.finish("/library?type=albums&place=computer");
            } catch (failure) {
              toast(commandErrorText(failure), "error");
            }
          }}
        >
          <strong>This computer</strong> <span>Play a folder from this computer, upload later</span>
        </button>
        <button type="button" className="row-button" onClick={() => props.finish("/rip")}>
          <strong>CDs</strong> <span>Rip them with the free CD Ripper</span>
        </button>
        <a className="row-button" href={PHONE_APP_URL} target="_blank" rel="noreferrer">
          <strong>iPhone</strong> <span>Get Sonvella on the App Store</span>
        </a>
      </div>
      {capacity && <p className="auth-small">{capacity}</p>}
    </StepFrame>
  );
}
