// The folder offline copies go to, as the page shows it: `offline_folder` plus its last part.
import { useQuery } from "@tanstack/react-query";
import { queryClient } from "../cache/query_client";
import { offlineFolder, offlineSetFolder } from "../native/commands";

export interface DownloadFolder {
  path: string;
  default: boolean;
  defaultPath: string;
  name: string;
}

/** The last part of a path split at slashes and backslashes; the whole path when it has none. */
export function folderName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  return parts.at(-1) ?? path;
}

export const downloadFolderKey = ["download-folder"] as const;

export function useDownloadFolder() {
  return useQuery({
    queryKey: downloadFolderKey,
    staleTime: Infinity,
    queryFn: async (): Promise<DownloadFolder> => {
      const folder = await offlineFolder();
      return { ...folder, name: folderName(folder.path) };
    },
  });
}

/** Sets the folder (null: the default one); every view naming it asks again, also after a refusal. */
export async function setDownloadFolder(path: string | null, client = queryClient()): Promise<void> {
  try {
    await offlineSetFolder(path);
  } finally {
    await client.invalidateQueries({ queryKey: downloadFolderKey });
  }
}
