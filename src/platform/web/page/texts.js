// The large texts the window names by digest, sent apart from its HTML.

// Large texts come apart from the HTML, named by digest; the page keeps those its window
// names, as the app counts them, and fills each element once per digest.
/** @type {Map<string, string>} */
const largeTexts = new Map();

/**
 * The large text of this digest, when the page has it.
 * @param {string} digest
 */
export function largeText(digest) {
  return largeTexts.get(digest);
}

/** @param {Record<string, unknown>} texts */
export function receiveTexts(texts) {
  for (const [digest, text] of Object.entries(texts)) if (typeof text === 'string') largeTexts.set(digest, text);
}

/** @param {Element} win */
export function fillTexts(win) {
  /** @type {Set<string>} */
  const used = new Set();
  for (const el of win.querySelectorAll('[data-big]')) {
    const digest = el.getAttribute('data-big') || '';
    used.add(digest);
    const text = largeTexts.get(digest);
    if (el.getAttribute('data-big-shown') === digest || text === undefined) continue;
    el.textContent = text;
    el.setAttribute('data-big-shown', digest);
  }
  // A long line of a live map is a large text too, named by its layer.
  for (const host of win.querySelectorAll('.lmap')) {
    for (const l of host.lmap?.layers ?? []) if (l.spec.big) used.add(l.spec.big);
  }
  for (const key of Array.from(largeTexts.keys())) if (!used.has(key)) largeTexts.delete(key);
}
