import { expect, it } from "vitest";
import { suggestionCardText } from "./suggestion_card";

const release = (releaseMbid: string, score: number | null, year: number | null = 1971) => ({ releaseMbid, title: "Blue", artist: "Joni", year, score });

it.each([
  [[release("mb1", 0.91)], "Is this Blue by Joni (1971)?", "Found on MusicBrainz, 91% match. Review it to fix the tags and track names."],
  [
    [release("discogs:7", null, null), release("mb2", 0.5), release("mb3", 0.4)],
    "Is this Blue by Joni?",
    "Found on Discogs. 2 other options too. Review it to fix the tags and track names.",
  ],
  [[release("mb1", 0.6), release("mb2", 0.5)], "Is this Blue by Joni (1971)?", "Found on MusicBrainz, 60% match. 1 other option too. Review it to fix the tags and track names."],
])("the card for %j", (suggestions, question, detail) => expect(suggestionCardText(suggestions)).toEqual({ question, detail }));
