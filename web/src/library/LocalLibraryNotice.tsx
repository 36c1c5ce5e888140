// Says, where the library shows, that the library of this computer couldn't be opened and why
// (the program opens it by itself once that passes), that an open one can't be saved (a full disk),
// or that a damaged library file was kept aside and a new one made: a library that couldn't open
// never passes for one with nothing in it.
import { TriangleAlert } from "lucide-react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { libraryOpening, type LibraryOpening, type LibraryStatus } from "../native/commands";
import { useNativeEvent } from "../native/events";

const OPENING_KEY = ["native", "library-opening"] as const;

/** The sentences the notice shows for an opening state; none when all is well. */
export function openingSentences(state: LibraryOpening | undefined): string[] {
  if (!state) return [];
  const sentences: string[] = [];
  if (state.keptAside)
    sentences.push(
      `Your library file was damaged, so Sonvella kept it aside as ${state.keptAside} in its data folder and made a new one. ` +
        "Your music comes back as your folders are scanned.",
    );
  if (state.problem) sentences.push(state.problem);
  return sentences;
}

export function LocalLibraryNotice() {
  const client = useQueryClient();
  const opening = useQuery({ queryKey: OPENING_KEY, queryFn: libraryOpening, staleTime: Infinity, retry: false });
  useNativeEvent<LibraryOpening>("library-opening", ({ payload }) => client.setQueryData(OPENING_KEY, payload));
  // A scan's end may find the library can't be saved, or can again.
  useNativeEvent<LibraryStatus>("library", ({ payload }) => {
    if (!payload?.scanning) void client.invalidateQueries({ queryKey: OPENING_KEY });
  });
  const sentences = openingSentences(opening.data);
  if (sentences.length === 0) return null;
  return (
    <div className="banner local-library-notice" role="status" aria-label="Your local library">
      <TriangleAlert aria-hidden="true" size={18} />
      <div>
        {sentences.map((sentence) => (
          <p key={sentence}>{sentence}</p>
        ))}
      </div>
    </div>
  );
}
