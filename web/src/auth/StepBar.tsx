// The sign-up flow's steps, with the current one named.
import { STEP_LABELS, type Step } from "./flow";

export function StepBar({ steps, current }: { steps: Step[]; current: Step }) {
  const index = Math.max(0, steps.indexOf(current));
  return (
    <div className="step-bar">
      <p className="step-bar-text">
        Step {index + 1} of {steps.length} · {STEP_LABELS[current]}
      </p>
      <div className="step-bar-bars" aria-hidden="true">
        {steps.map((step, i) => (
          <span key={step} className={i < index ? "step is-done" : i === index ? "step is-current" : "step"} />
        ))}
      </div>
    </div>
  );
}
