// Checks of a screen as its user sees it, for any browser test: nothing covers a button or a link,
// no text lies over other text or spills out of its box, every icon is drawn as an SVG of the icon
// set, no button keeps the browser's plain look, and the page logged no error and had no request fail. Each problem is one line naming the
// element, so a failure says what to look at; `where` (a route, a size, a theme) prefixes them.

/**
 * Starts recording a page's console errors, uncaught exceptions and failed requests (no answer,
 * or an answer of 400 and above). `take()` hands over what was recorded since the last take.
 */
export function watchPage(page) {
  let seen = [];
  page.on("console", (message) => {
    if (message.type() === "error") seen.push({ kind: "console", text: message.text(), url: message.location()?.url ?? "" });
  });
  page.on("pageerror", (error) => seen.push({ kind: "exception", text: String(error?.stack ?? error), url: "" }));
  page.on("requestfailed", (request) => {
    const failure = request.failure()?.errorText ?? "failed";
    // A request the page let go of (a new page, a stream closed by its reader) didn't fail.
    if (failure === "net::ERR_ABORTED") return;
    seen.push({ kind: "request", text: `${request.method()} ${request.url()}: ${failure}`, url: request.url() });
  });
  page.on("response", (response) => {
    if (response.status() >= 400) {
      const request = response.request();
      seen.push({ kind: "request", text: `${request.method()} ${response.url()}: ${response.status()}`, url: response.url() });
    }
  });
  return {
    take() {
      const taken = seen;
      seen = [];
      return taken;
    },
  };
}

/**
 * What `watchPage` recorded, as problems, less the requests the case expects to fail: `expected`
 * holds regular expressions matched against "METHOD URL: STATUS". A console error that only reports
 * an expected failed request (Chromium logs one for each) goes with it.
 */
export function recordedProblems(recorded, expected = []) {
  const allowed = (text) => expected.some((pattern) => pattern.test(text));
  const allowedUrls = recorded.filter((entry) => entry.kind === "request" && allowed(entry.text)).map((entry) => entry.url);
  const problems = [];
  for (const entry of recorded) {
    if (entry.kind === "request") {
      if (!allowed(entry.text)) problems.push(`a request failed: ${entry.text}`);
    } else if (entry.kind === "console") {
      const reportsAllowed = /^Failed to load resource/.test(entry.text) && allowedUrls.includes(entry.url);
      if (!reportsAllowed) problems.push(`console error: ${entry.text}`);
    } else {
      problems.push(`uncaught exception: ${entry.text}`);
    }
  }
  return problems;
}

/**
 * The screen's layout problems as it stands: covered buttons and links, overlapping or spilling
 * text, icons drawn as characters or as SVGs outside the icon set. Looks only at what is visible
 * in the window (what a scrolling container has scrolled away isn't).
 */
export async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const viewport = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };

    const describe = (element) => {
      const parts = [];
      for (let node = element; node && node !== document.body && parts.length < 3; node = node.parentElement) {
        let part = node.tagName.toLowerCase();
        if (node.id) part += `#${node.id}`;
        const classes = [...node.classList].slice(0, 2);
        if (classes.length) part += `.${classes.join(".")}`;
        parts.unshift(part);
      }
      const name = (element.getAttribute("aria-label") || element.textContent || "").replace(/\s+/g, " ").trim().slice(0, 40);
      return `${parts.join(" > ")}${name ? ` "${name}"` : ""}`;
    };

    const intersect = (a, b) => ({
      left: Math.max(a.left, b.left),
      top: Math.max(a.top, b.top),
      right: Math.min(a.right, b.right),
      bottom: Math.min(a.bottom, b.bottom),
    });
    const isEmpty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;

    const clips = (style) => style.overflowX !== "visible" || style.overflowY !== "visible";
    // The part of the element's box the user can see: inside the window and every clipping ancestor.
    const visibleBox = (element) => {
      let box = intersect(element.getBoundingClientRect(), viewport);
      // Ancestors above a fixed box don't clip it.
      for (let node = element; !isEmpty(box) && getComputedStyle(node).position !== "fixed"; ) {
        node = node.parentElement;
        if (!node) break;
        if (clips(getComputedStyle(node))) box = intersect(box, node.getBoundingClientRect());
      }
      return box;
    };
    const shown = (element) => {
      if (!element.isConnected || element.closest("[hidden], [inert]")) return false;
      // What a closed <details> or a content-visibility ancestor keeps unpainted isn't seen.
      if (element.checkVisibility && !element.checkVisibility({ contentVisibilityAuto: true })) return false;
      const style = getComputedStyle(element);
      if (style.visibility !== "visible" || Number(style.opacity) === 0) return false;
      for (let node = element; node; node = node.parentElement) if (Number(getComputedStyle(node).opacity) === 0) return false;
      const box = element.getBoundingClientRect();
      return box.width > 1 && box.height > 1;
    };

    // A bar pinned to the window's foot or top (the player bar, a sticky header) covers what lies
    // under it only until the page is scrolled: the control is in reach when the page can scroll
    // far enough to bring it out from under the bar.
    const revealedByScrolling = (control, cover) => {
      let pin = cover;
      while (pin && !["fixed", "sticky"].includes(getComputedStyle(pin).position)) pin = pin.parentElement;
      if (!pin || pin.contains(control)) return false;
      const bar = pin.getBoundingClientRect();
      const whole = control.getBoundingClientRect();
      const left = { below: page.scrollHeight - page.scrollTop - window.innerHeight, above: page.scrollTop };
      if (bar.top > window.innerHeight / 2) return whole.bottom - bar.top <= left.below + 1;
      return bar.bottom - whole.top <= left.above + 1;
    };

    // The page fits the window's width: what lies past its right edge is out of reach.
    const page = document.scrollingElement;
    if (page.scrollWidth > window.innerWidth + 1) {
      const widest = [...document.body.querySelectorAll("*")].reduce((found, element) => {
        const right = element.getBoundingClientRect().right;
        return right > found.right && shown(element) ? { element, right } : found;
      }, { element: null, right: window.innerWidth });
      problems.push(`the page is wider than the window (${page.scrollWidth} px${widest.element ? `, ${describe(widest.element)} reaches ${Math.round(widest.right)} px` : ""})`);
    }

    // Nothing covers a button or a link where the user would click it.
    const controls = document.querySelectorAll("button, a[href], [role='button'], [role='link'], [role='tab'], input[type='range']");
    for (const control of controls) {
      if (!shown(control) || getComputedStyle(control).pointerEvents === "none") continue;
      const box = visibleBox(control);
      if (isEmpty(box)) continue;
      const whole = control.getBoundingClientRect();
      // Only a control whose middle is in view: one half scrolled away is scrolled, not covered.
      const x = whole.left + whole.width / 2;
      const y = whole.top + whole.height / 2;
      if (x < box.left || x > box.right || y < box.top || y > box.bottom) continue;
      const found = document.elementFromPoint(x, y);
      if (found && (found === control || control.contains(found))) continue;
      if (found && revealedByScrolling(control, found)) continue;
      // A popover or a menu the user opened lies over the page on purpose; what it covers comes back
      // as it closes.
      if (found?.closest("[data-popover], [role='menu']") && !control.closest("[data-popover], [role='menu']")) continue;
      problems.push(`${describe(control)} is covered at its centre by ${found ? describe(found) : "nothing (outside the page)"}`);
    }

    // Text: each visible run of text, with the element that holds it.
    const runs = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.data.trim();
      const holder = node.parentElement;
      if (!text || !holder || ["SCRIPT", "STYLE", "NOSCRIPT", "TEXTAREA", "OPTION"].includes(holder.tagName)) continue;
      if (!shown(holder)) continue;
      // Text kept for screen readers only, drawn in a 1-pixel box, is no text on the screen.
      let clipped = false;
      for (let node = holder; node && !clipped; node = node.parentElement) {
        const style = getComputedStyle(node);
        clipped = style.clip !== "auto" || style.clipPath !== "none";
      }
      if (clipped) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((r) => r.width >= 1 && r.height >= 1);
      if (rects.length === 0) continue;
      // An icon drawn with a character (a box where the font lacks it) rather than as an SVG.
      const symbol = /[\p{So}\p{Co}]/u.exec(text);
      if (symbol) problems.push(`${describe(holder)} draws "${symbol[0]}" (U+${symbol[0].codePointAt(0).toString(16).toUpperCase()}) as a character, not an icon`);
      runs.push({ text, holder, rects });
    }

    // Text that spills out of the box that holds it, or that a clipping box cuts without an ellipsis.
    const SLACK = 2;
    const outside = (inner, outer) =>
      inner.left < outer.left - SLACK || inner.right > outer.right + SLACK || inner.top < outer.top - SLACK || inner.bottom > outer.bottom + SLACK;
    const reported = new Set();
    for (const run of runs) {
      const bounds = run.rects.reduce((a, r) => ({
        left: Math.min(a.left, r.left), top: Math.min(a.top, r.top), right: Math.max(a.right, r.right), bottom: Math.max(a.bottom, r.bottom),
      }));
      if (isEmpty(intersect(bounds, visibleBox(run.holder)))) continue;
      for (let node = run.holder; node && node !== document.documentElement; node = node.parentElement) {
        const style = getComputedStyle(node);
        const scrolls = ["auto", "scroll"].includes(style.overflowX) || ["auto", "scroll"].includes(style.overflowY);
        if (scrolls) break;
        const shortened = style.textOverflow === "ellipsis" || style.webkitLineClamp !== "none";
        if (shortened) break;
        const box = node.getBoundingClientRect();
        const cut = clips(style);
        // The holder's own box, or any box that clips: text past it is spilled or cut off.
        if ((node === run.holder || cut) && outside(bounds, box) && !reported.has(node)) {
          reported.add(node);
          problems.push(`the text "${run.text.slice(0, 40)}" ${cut ? "is cut off by" : "spills out of"} ${describe(node)}`);
          break;
        }
        if (style.position === "fixed") break;
      }
    }

    // No visible text lies over other visible text. Text under an opaque layer (a dialog, the full
    // player) isn't seen, and text above a transparent one is.
    const alpha = (color) => {
      const parts = (/rgba?\(([^)]*)\)/.exec(color)?.[1] ?? "").split(/[\s,/]+/).filter(Boolean);
      return parts.length > 3 ? Number(parts[3]) : 1;
    };
    const opaque = (style) => style.backgroundImage !== "none" || alpha(style.backgroundColor) > 0.5;
    // Only the part of a run that its clipping boxes let through is seen: a disc's ring of text in
    // a sideways row, half scrolled past the row's edge, lies under the panel beside the row only
    // in its unclipped box.
    for (const run of runs) {
      const seen = visibleBox(run.holder);
      run.seen = run.rects.map((r) => intersect(r, seen)).filter((r) => !isEmpty(r));
    }
    // Each line of a run on its own: a note's first line can be in view while its second runs on
    // under the player bar.
    const drawnOnTop = (run, r) => {
      for (const found of document.elementsFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)) {
        if (found === run.holder || run.holder.contains(found) || found.contains(run.holder)) return true;
        if (opaque(getComputedStyle(found))) return false;
      }
      return false;
    };
    for (const run of runs) run.seen = run.seen.filter((r) => drawnOnTop(run, r));
    const onTop = runs.filter((run) => run.seen.length > 0);
    for (let i = 0; i < onTop.length; i++) {
      for (let j = i + 1; j < onTop.length; j++) {
        const a = onTop[i];
        const b = onTop[j];
        if (a.holder === b.holder) continue;
        // An opened popover or menu lies over the page's text on purpose, as it lies over controls.
        const layer = (run) => run.holder.closest("[data-popover], [role='menu']");
        if (layer(a) !== layer(b) && (layer(a) === null || layer(b) === null)) continue;
        const overlapping = a.seen.some((ra) => b.seen.some((rb) => {
          const common = intersect(ra, rb);
          return common.right - common.left > SLACK && common.bottom - common.top > SLACK;
        }));
        if (overlapping) problems.push(`the text "${a.text.slice(0, 30)}" (${describe(a.holder)}) overlaps "${b.text.slice(0, 30)}" (${describe(b.holder)})`);
      }
    }

    // Buttons have the shared look: one drawn as the browser's own plain button was left unstyled.
    const probe = document.createElement("button");
    probe.style.cssText = "position: absolute; left: -9999px";
    document.body.append(probe);
    const lookOf = (style) => [style.backgroundColor, style.borderTopStyle, style.borderTopColor, style.borderTopWidth].join(" ");
    const plainLook = lookOf(getComputedStyle(probe));
    probe.remove();
    for (const button of document.querySelectorAll("button:enabled")) {
      if (shown(button) && lookOf(getComputedStyle(button)) === plainLook) problems.push(`${describe(button)} has the browser's plain look, not the shared one`);
    }

    // Icons in controls are SVGs of the one icon set.
    for (const svg of document.querySelectorAll("button svg, a svg, [role='button'] svg")) {
      if (!shown(svg) || svg.closest("svg") !== svg) continue;
      const box = svg.getBoundingClientRect();
      if (box.width > 48 || box.height > 48) continue;
      if (!svg.classList.contains("lucide")) problems.push(`${describe(svg.parentElement)} draws an icon that isn't one of the icon set`);
    }
    return problems;
  });
}

/** Every problem of the screen as it stands and of what the page recorded, each prefixed by `where`. */
export async function screenProblems(page, watcher, { where, expectedFailures = [] } = {}) {
  const problems = [...(await layoutProblems(page)), ...recordedProblems(watcher.take(), expectedFailures)];
  return problems.map((problem) => `${where}: ${problem}`);
}

// The contrast between a control's text and what lies behind it: the nearest background that isn't
// see-through, its own or an ancestor's (WCAG's ratio of relative luminances).
export const contrastOf = (locator) => locator.evaluate((element) => {
  const rgba = (text) => text.match(/[\d.]+/g).map(Number);
  const luminance = ([r, g, b]) => {
    const linear = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  let behind = element;
  while (behind && (rgba(getComputedStyle(behind).backgroundColor)[3] ?? 1) === 0) behind = behind.parentElement;
  const [a, b] = [luminance(rgba(getComputedStyle(element).color)), luminance(rgba(getComputedStyle(behind).backgroundColor))];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
});
