// The Upload page's drop zone: follows a drag of files over the page (its nested enters and leaves
// counted, so crossing a child element does not end it), ignores drags that carry no files, and
// walks dropped folders to their files before handing them on.
import { useRef, useState, type DragEvent } from "react";
import { filesFromDrop } from "./dropped_files";
import type { PickedFile } from "./store";

const carriesFiles = (event: DragEvent) => [...event.dataTransfer.types].includes("Files");

/** `over` while files are dragged over the zone, `reading` while dropped folders are walked. */
export function useFileDrop(onFiles: (files: PickedFile[]) => void, enabled = true) {
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  const [reading, setReading] = useState(false);
  const handlers = {
    onDragEnter: (event: DragEvent) => {
      if (!enabled || !carriesFiles(event)) return;
      event.preventDefault();
      depth.current += 1;
      setOver(true);
    },
    onDragOver: (event: DragEvent) => {
      if (!enabled || !carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    },
    onDragLeave: (event: DragEvent) => {
      if (!enabled || !carriesFiles(event)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setOver(false);
    },
    onDrop: async (event: DragEvent) => {
      if (!enabled || !carriesFiles(event)) return;
      event.preventDefault();
      depth.current = 0;
      setOver(false);
      setReading(true);
      try {
        const files = await filesFromDrop(event.dataTransfer.items);
        if (files.length > 0) onFiles(files);
      } finally {
        setReading(false);
      }
    },
  };
  return { over, reading, handlers };
}
