// The route /rip only names the page: the ripper itself is drawn by the frame's RipperHost, which
// keeps it alive while the user is elsewhere.
import { useDocumentTitle } from "../app/document_title";

// The ripper reads this once when its code loads: inside the program it drops its stand-alone parts.
(window as unknown as { __SONVELLA_DESKTOP__?: boolean }).__SONVELLA_DESKTOP__ = true;

export default function RipPage() {
  useDocumentTitle("Rip a CD");
  return null;
}
