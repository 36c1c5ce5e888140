// The files of a pick or a drop, each with its path: the browser's folder-relative path for a
// picked folder, the path inside the drop for dropped folders (walked to their files), else the name.
import type { PickedFile } from "./store";

/**
 * What makes a file input pick folders. Browsers open a folder picker for `webkitdirectory`; the
 * program's window opens its plain file chooser for it, so the input also says it takes folders
 * ("inode/directory"), which the window answers with a folder chooser. Browsers ignore the accept
 * list of a folder picker.
 */
export const folderInputProps = { webkitdirectory: "", accept: "inode/directory" } as const;

/** The files of a file input, with the folder-relative path of a folder pick. */
export function filesFromList(list: FileList | null | undefined): PickedFile[] {
  return [...(list ?? [])].map((file) => ({ file, path: file.webkitRelativePath || file.name }));
}

/**
 * Walks dropped folders, reading each folder in batches until it answers none. The entries are
 * taken before the first wait: the browser empties the drop's item list once the drop event ends.
 */
export async function filesFromDrop(items: DataTransferItemList): Promise<PickedFile[]> {
  const picked: PickedFile[] = [];
  const walk = async (entry: FileSystemEntry): Promise<void> => {
    if (entry.isFile) {
      const file = await new Promise<File>((resolve, reject) => (entry as FileSystemFileEntry).file(resolve, reject));
      picked.push({ file, path: entry.fullPath.replace(/^\/+/, "") });
    } else if (entry.isDirectory) {
      const reader = (entry as FileSystemDirectoryEntry).createReader();
      for (;;) {
        const batch = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        for (const child of batch) await walk(child);
      }
    }
  };
  const entries = [...items].map((item) => item.webkitGetAsEntry()).filter((entry): entry is FileSystemEntry => entry !== null);
  for (const entry of entries) await walk(entry);
  return picked;
}
