// The page-wide tooltips that replace the web view's own: one floating element, shown after a short
// pause over anything with a title, a data-tip, or an icon-only button or link.

const CANDIDATES = '[title], [data-tip], button, a[href], [role="button"]';
const SHOW_DELAY_MS = 450;
const WARM_MS = 700;
const GAP = 8;
const MARGIN = 8;
const NARROW = 80;
const EDGE = 72;

type Side = "top" | "bottom" | "left" | "right";
const OPPOSITE: Record<Side, Side> = { top: "bottom", bottom: "top", left: "right", right: "left" };

/** Reads a candidate's tip, moving a title into data-tip so the web view shows none of its own. */
export function tipOf(element: Element): string | null {
  const title = element.getAttribute("title");
  if (title !== null) {
    element.removeAttribute("title");
    if (title.trim() !== "") {
      element.setAttribute("data-tip", title);
      const hasText = (element.textContent ?? "").trim() !== "";
      if (!hasText && !element.hasAttribute("aria-label") && !element.hasAttribute("aria-labelledby")) {
        element.setAttribute("aria-label", title);
      }
    }
  }
  const tip = element.getAttribute("data-tip");
  if (tip) return tip;
  const isControl = element.matches('button, a[href], [role="button"]');
  if (isControl && (element.textContent ?? "").trim() === "") return element.getAttribute("aria-label");
  return null;
}

/** Splits "Back (Alt+Left)" into the words and the key cap. */
export function splitKeyCap(tip: string): { words: string; key: string | null } {
  const match = /^(.*\S)\s*\(([^()]{1,12})\)$/.exec(tip);
  return match ? { words: match[1], key: match[2] } : { words: tip, key: null };
}

/** The nearest candidate with a tip, unless it sits inside an element marked data-no-tip. */
export function tipTarget(start: Element | null): { element: Element; tip: string } | null {
  let element = start?.closest(CANDIDATES) ?? null;
  while (element) {
    if (element.closest("[data-no-tip]")) return null;
    const tip = tipOf(element);
    if (tip) return { element, tip };
    element = element.parentElement?.closest(CANDIDATES) ?? null;
  }
  return null;
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Where the tip goes around the target, flipped when its side has no room, kept inside the window. */
export function placeTip(
  target: Box,
  tip: { width: number; height: number },
  view: { width: number; height: number },
  preferred: Side | null,
): { side: Side; left: number; top: number } {
  let side: Side;
  if (preferred) side = preferred;
  else if (target.width < NARROW && view.width - (target.left + target.width) < EDGE) side = "left";
  else if (target.width < NARROW && target.left < EDGE) side = "right";
  else side = target.top + target.height / 2 > view.height / 2 ? "top" : "bottom";

  const room: Record<Side, boolean> = {
    top: target.top - GAP - tip.height >= MARGIN,
    bottom: target.top + target.height + GAP + tip.height <= view.height - MARGIN,
    left: target.left - GAP - tip.width >= MARGIN,
    right: target.left + target.width + GAP + tip.width <= view.width - MARGIN,
  };
  if (!room[side]) side = OPPOSITE[side];

  let left: number;
  let top: number;
  if (side === "top" || side === "bottom") {
    left = target.left + target.width / 2 - tip.width / 2;
    top = side === "top" ? target.top - GAP - tip.height : target.top + target.height + GAP;
  } else {
    top = target.top + target.height / 2 - tip.height / 2;
    left = side === "left" ? target.left - GAP - tip.width : target.left + target.width + GAP;
  }
  left = Math.min(Math.max(left, MARGIN), Math.max(MARGIN, view.width - MARGIN - tip.width));
  top = Math.min(Math.max(top, MARGIN), Math.max(MARGIN, view.height - MARGIN - tip.height));
  return { side, left, top };
}

let installed = false;

/** Installs the page-wide tooltip handlers once. */
export function installTooltips(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;

  let tipElement: HTMLElement | null = null;
  let current: Element | null = null;
  let showTimer: ReturnType<typeof setTimeout> | undefined;
  let hiddenAt = 0;

  function element(): HTMLElement {
    if (!tipElement) {
      tipElement = document.createElement("div");
      tipElement.className = "tip";
      tipElement.setAttribute("role", "tooltip");
      document.body.append(tipElement);
    }
    return tipElement;
  }

  // A target taken out of the page under a still pointer (a button that goes when a rip ends) sends
  // no pointerout: its tip would stay on screen over whatever came in its place.
  const gone = new MutationObserver(() => {
    if (current && !current.isConnected) hide();
  });

  function show(target: Element, tip: string) {
    if (!target.isConnected) return;
    const node = element();
    // Over a modal dialog the tip must be in the dialog's top layer too, or it is drawn under it.
    const layer = target.closest("dialog[open]") ?? document.body;
    if (node.parentElement !== layer) layer.append(node);
    const { words, key } = splitKeyCap(tip);
    node.replaceChildren(document.createTextNode(words));
    if (key) {
      const cap = document.createElement("kbd");
      cap.textContent = key;
      node.append(cap);
    }
    node.classList.remove("is-on");
    node.style.left = "0px";
    node.style.top = "0px";
    const box = target.getBoundingClientRect();
    const preferred = target.closest("[data-tip-side]")?.getAttribute("data-tip-side") as Side | null;
    const place = placeTip(
      box,
      { width: node.offsetWidth, height: node.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
      preferred && preferred in OPPOSITE ? preferred : null,
    );
    node.dataset.side = place.side;
    node.style.left = `${Math.round(place.left)}px`;
    node.style.top = `${Math.round(place.top)}px`;
    current = target;
    gone.observe(document.body, { childList: true, subtree: true });
    requestAnimationFrame(() => {
      if (current === target) node.classList.add("is-on");
    });
  }

  function hide() {
    clearTimeout(showTimer);
    if (current) hiddenAt = Date.now();
    current = null;
    gone.disconnect();
    tipElement?.classList.remove("is-on");
  }

  document.addEventListener("pointerover", (event) => {
    if (event.pointerType === "touch") return;
    const found = tipTarget(event.target as Element);
    if (!found) return;
    if (found.element === current) return;
    clearTimeout(showTimer);
    if (current || Date.now() - hiddenAt < WARM_MS) show(found.element, found.tip);
    else showTimer = setTimeout(() => show(found.element, found.tip), SHOW_DELAY_MS);
  });
  document.addEventListener("pointerout", (event) => {
    const from = tipTarget(event.target as Element);
    if (!from) return;
    const to = event.relatedTarget as Node | null;
    if (to && from.element.contains(to)) return;
    hide();
  });
  document.addEventListener("focusin", (event) => {
    const target = event.target as Element;
    if (!target.matches?.(":focus-visible")) return;
    const found = tipTarget(target);
    if (found) show(found.element, found.tip);
  });
  document.addEventListener("focusout", hide);
  document.addEventListener("pointerdown", hide, true);
  document.addEventListener("keydown", hide, true);
  document.addEventListener("scroll", hide, true);
  window.addEventListener("blur", hide);
}
