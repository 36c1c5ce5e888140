// The "What to store" and "Details" fieldsets: the two stored choices that decide how music put
// online is kept, shown wherever music is sent (the Upload page, the add dialog).
import { TriangleAlert } from "lucide-react";
import {
  CONVERT_CHOICES, DETAILS_CHOICES, isLossyConvert, PERMANENT_WARNING, setUploadConvert, setUploadDetails,
  useUploadConvert, useUploadDetails,
} from "./preferences";
import "./online.css";

function ChoiceFieldset<T extends string>({ legend, name, value, choices, onChange }: {
  legend: string;
  name: string;
  value: T;
  choices: { value: T; label: string; note: string }[];
  onChange: (value: T) => void;
}) {
  return (
    <fieldset className="store-choices">
      <legend>{legend}</legend>
      {choices.map((choice) => (
        <label key={choice.value} className="store-choice">
          <input type="radio" name={name} value={choice.value} checked={value === choice.value} onChange={() => onChange(choice.value)} />
          <span>
            <strong>{choice.label}</strong>
            <span className="store-choice-note">{choice.note}</span>
          </span>
        </label>
      ))}
    </fieldset>
  );
}

export function WhatToStoreFieldset() {
  const convert = useUploadConvert();
  return (
    <div className="store-fieldset">
      <ChoiceFieldset legend="What to store" name="upload-convert" value={convert} choices={CONVERT_CHOICES} onChange={setUploadConvert} />
      {isLossyConvert(convert) && (
        <p className="store-warning" role="note"><TriangleAlert aria-hidden size={16} /> {PERMANENT_WARNING}</p>
      )}
    </div>
  );
}

export function DetailsFieldset() {
  const details = useUploadDetails();
  return <ChoiceFieldset legend="Details" name="upload-details" value={details} choices={DETAILS_CHOICES} onChange={setUploadDetails} />;
}
