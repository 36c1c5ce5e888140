// "Edit track": one song's title, artist, numbers and song tags, written into its file.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { api } from "../api/methods";
import { afterTagEdit } from "../cache/invalidation";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { editErrorText } from "./edit_errors";
import { editTrackDialog } from "./edit_track";
import { MoreTags, TagFieldsEditor, TagValueLists } from "./TagInputs";
import { setFieldCount, tagChanges, tagErrors, trackChanges, trackForm, validateTrackForm, type EditableTrack, type PendingTags, type TrackForm } from "./tag_fields";
import "./edit.css";

function Dialog({ track }: { track: EditableTrack }) {
  const client = useQueryClient();
  const [form, setForm] = useState<TrackForm>(() => trackForm(track));
  const [pending, setPending] = useState<PendingTags>({});
  const [submitted, setSubmitted] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const errors = submitted ? { ...validateTrackForm(form), ...tagErrors(pending) } : {};
  const tags = tagChanges(pending, track.extra);
  const request = { ...(trackChanges(track, form) ?? {}), ...(Object.keys(tags).length > 0 ? { tags } : {}) };
  const changed = Object.keys(request).length > 0;

  const save = async () => {
    setSubmitted(true);
    if (saving) return;
    if (Object.keys({ ...validateTrackForm(form), ...tagErrors(pending) }).length > 0) return;
    if (!changed) return editTrackDialog.close();
    setSaving(true);
    setError(null);
    try {
      const answer = (await api.editTrack(track.id, request)) as EditableTrack;
      await afterTagEdit(client, { tracks: [answer] });
      toast(`Saved ${answer.title ?? form.title.trim()}`);
      editTrackDialog.close();
    } catch (failure) {
      setError(editErrorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const field = (key: keyof TrackForm, label: string, extra: React.InputHTMLAttributes<HTMLInputElement> = {}) => (
    <div className="field">
      <label htmlFor={`track-${key}`}>{label}</label>
      <input
        id={`track-${key}`}
        value={form[key]}
        aria-invalid={errors[key] ? true : undefined}
        onChange={(event) => setForm({ ...form, [key]: event.target.value })}
        {...extra}
      />
      {errors[key] && <p className="field-error">{errors[key]}</p>}
    </div>
  );
  return (
    <Modal wide title="Edit track" onClose={editTrackDialog.close} locked={saving}>
      <TagValueLists />
      <form
        className="edit-track"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <div className="edit-track-grid">
          {field("title", "Title")}
          {field("artist", "Artist", { list: "tag-values-artist" })}
          {field("trackNo", "Track number", { inputMode: "numeric" })}
          {field("discNo", "Disc number", { inputMode: "numeric" })}
        </div>
        <MoreTags scope="song" count={setFieldCount("song", [track.extra ?? null])}>
          <TagFieldsEditor
            scope="song"
            prefix="track-tag"
            pending={pending}
            shared={(key) => (track.extra?.[key] === undefined || track.extra?.[key] === null ? "" : String(track.extra[key]))}
            errors={errors}
            onChange={setPending}
          />
        </MoreTags>
        <p className="field-note">The tags are written into your file. The old version is kept until it is backed up.</p>
        {saving && <p role="status">Saving. The file is rewritten and checked, this takes a moment.</p>}
        <FormError>{error}</FormError>
        <DialogFooter>
          <button type="button" className="button" disabled={saving} onClick={editTrackDialog.close}>
            Cancel
          </button>
          <button type="submit" className="button is-primary" disabled={saving || !changed}>
            Save
          </button>
        </DialogFooter>
      </form>
    </Modal>
  );
}

export default function EditTrackHost() {
  const track = editTrackDialog.use();
  return track ? <Dialog key={track.id} track={track} /> : null;
}
