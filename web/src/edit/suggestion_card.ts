// The words of the suggestion card an album shows while a found release waits for the user.
import { countLabel } from "../services/format";
import { releaseSource, scoreText, type ReleaseCandidate } from "./match";

export function suggestionCardText(suggestions: readonly Pick<ReleaseCandidate, "releaseMbid" | "title" | "artist" | "year" | "score">[]): {
  question: string;
  detail: string;
} {
  const [best] = suggestions;
  const score = scoreText(best.score ?? null);
  const others = suggestions.length - 1;
  return {
    question: `Is this ${best.title} by ${best.artist ?? "Unknown artist"}${best.year ? ` (${best.year})` : ""}?`,
    detail: `Found on ${releaseSource(best.releaseMbid)}${score ? `, ${score}` : ""}${others > 0 ? `. ${countLabel(others, "other option")} too.` : "."} Review it to fix the tags and track names.`,
  };
}
