// The Help page: the help articles, and the contact form (or the support address when the service
// takes no messages).
import { useMutation, useQuery } from "@tanstack/react-query";
import { ExternalLink } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useLocation } from "react-router";
import { ApiError, errorText } from "../api/client";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { sessionReplayUrl } from "../app/usage_reports";
import { desktopInfoQuery } from "../cache/keys";
import { outsideLinkProps } from "../services/outside_links";
import { BusyLabel, FormError, SelectField } from "../ui/blocks";
import { FEATURED_ARTICLES, deviceDescription, helpArticles } from "./help_articles";
import { helpAddress, SUPPORT_EMAIL } from "./links";
import { SettingsSection, SettingsShell } from "./SettingsShell";

const TOPICS = [
  { value: "uploading", label: "Uploading" },
  { value: "playing", label: "Playing music" },
  { value: "apps", label: "Apps and devices" },
  { value: "account", label: "My account" },
  { value: "other", label: "Something else" },
];

export function HelpPage() {
  return (
    <SettingsShell current="help" title="Help">
      <SettingsSection heading="Help articles">
        <ul className="settings-rows">
          {FEATURED_ARTICLES.map((slug) => helpArticles.find((article) => article.slug === slug)!).map((article) => (
            <li key={article.slug} className="settings-row-item">
              <a className="help-article" {...outsideLinkProps(helpAddress(article.slug))}>
                <span className="setting-label">{article.title}</span>
                <span className="setting-note">{article.description}</span>
              </a>
            </li>
          ))}
        </ul>
        <a className="button is-quiet" {...outsideLinkProps(helpAddress())}>
          All help articles
          <ExternalLink size={16} aria-hidden="true" />
        </a>
      </SettingsSection>
      <SettingsSection heading="Contact support">
        <ContactSupport />
      </SettingsSection>
    </SettingsShell>
  );
}

function EmailSupport() {
  return (
    <p>
      Email <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a> with a question, a bug or an album that won't upload.
    </p>
  );
}

function supportFailure(failure: unknown): string {
  if (failure instanceof ApiError && failure.status === 0) {
    return `Couldn’t reach the server. Check your connection, or email ${SUPPORT_EMAIL}.`;
  }
  if (failure instanceof ApiError) {
    const text = errorText(failure);
    return text.startsWith("Request failed") ? `Your message didn’t send. Email ${SUPPORT_EMAIL} instead.` : text;
  }
  return "Your message didn’t send.";
}

function ContactSupport() {
  const { user } = useSession();
  const location = useLocation();
  const info = useQuery(desktopInfoQuery());
  const available = useQuery({ queryKey: ["support"] as const, queryFn: () => api.supportStatus(), staleTime: 60_000 });
  const [topic, setTopic] = useState("other");
  const [message, setMessage] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const send = useMutation({
    mutationFn: async () => {
      const replayUrl = await sessionReplayUrl();
      const answer = await api.sendSupport({
        topic,
        message,
        app: "desktop",
        appVersion: info.data?.version ?? "",
        device: deviceDescription(navigator.userAgent),
        page: (location.pathname + location.search).slice(0, 300),
        ...(replayUrl ? { replayUrl } : {}),
      });
      if (!answer?.replyTo) throw new ApiError(answer?.error ?? `Your message didn’t send. Email ${SUPPORT_EMAIL} instead.`, 502);
      return answer.replyTo;
    },
    onError: (failure) => setProblem(supportFailure(failure)),
  });

  if (available.data?.available === false) return <EmailSupport />;
  if (send.isSuccess) {
    return (
      <div className="settings-form">
        <p className="setting-label">Sent. Thanks for writing.</p>
        <p className="field-note">We read every message and we'll reply to {send.data}. A copy of what you sent is on its way there too.</p>
        <div>
          <button
            type="button"
            className="button"
            onClick={() => {
              setMessage("");
              setTopic("other");
              send.reset();
            }}
          >
            Send another
          </button>
        </div>
      </div>
    );
  }
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (message.trim() === "") {
      setProblem("Write a message first.");
      return;
    }
    setProblem(null);
    send.mutate();
  };
  return (
    <form className="settings-form" onSubmit={submit}>
      <p className="field-note">
        A question, a bug, an idea: We read every message and reply by email to {user?.email}. Your account's details and the app you use
        come with the message, so you don't need to explain them.
      </p>
      <div className="field">
        <label htmlFor="support-topic">About</label>
        <SelectField id="support-topic" value={topic} onChange={(event) => setTopic(event.target.value)}>
          {TOPICS.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </SelectField>
      </div>
      <div className="field">
        <label htmlFor="support-message">Message</label>
        <textarea
          id="support-message"
          className="textarea"
          rows={6}
          maxLength={5000}
          placeholder="What happened, and what did you expect?"
          value={message}
          onChange={(event) => setMessage(event.target.value)}
        />
      </div>
      <FormError>{problem}</FormError>
      <div>
        <button type="submit" className="button is-primary" disabled={send.isPending || available.isPending}>
          <BusyLabel busy={send.isPending} idle="Send message" working="Sending" />
        </button>
      </div>
    </form>
  );
}
