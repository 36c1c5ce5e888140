// What every onboarding step gets from the onboarding: where it stands in the flow and how to move.
import type { Step } from "../flow";

export interface StepProps {
  steps: Step[];
  step: Step;
  next: () => void;
  back: (() => void) | null;
  finish: (address?: string) => void;
}
