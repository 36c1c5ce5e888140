// The common look of an onboarding step: its bar, an optional corner action, heading and body.
import type { ReactNode } from "react";
import { useDocumentTitle } from "../../app/document_title";
import { StepBar } from "../StepBar";
import type { StepProps } from "./step_props";

export function StepFrame({
  props,
  title,
  heading,
  sub,
  corner,
  children,
}: {
  props: StepProps;
  title: string;
  heading: string;
  sub?: ReactNode;
  corner?: ReactNode;
  children: ReactNode;
}) {
  useDocumentTitle(title);
  return (
    <main className="onboarding">
      <div className="onboarding-panel">
        <div className="onboarding-top">
          {props.back ? (
            <button type="button" className="link-button" onClick={props.back}>
              Back
            </button>
          ) : (
            <span />
          )}
          {corner}
        </div>
        <StepBar steps={props.steps} current={props.step} />
        <h1 className="onboarding-heading">{heading}</h1>
        {sub && <p className="onboarding-sub">{sub}</p>}
        {children}
      </div>
    </main>
  );
}
