// The accessibility engine (axe-core, from the folder scripts/setup fills) over what a browser
// test shows: given to a browser context once, it is in every page and frame the context opens,
// and `audit(page)` runs it over what the page shows now, what is inert left out. A violation of
// impact serious or critical fails; colour contrast is judged in the scheme the page shows.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const cache = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
const axeFile = path.join(cache, 'larkspire/node/node_modules/axe-core/axe.min.js');

// Gives every page and frame `context` opens from now on the engine (read once per process).
let source = null;
async function giveAxe(context) {
  if (source === null) source = fs.readFileSync(axeFile, 'utf8');
  await context.addInitScript({ content: source });
}

// The violations of impact serious or critical in what `page` shows now, each as "rule: what it
// says (where)": { failing, reported }. A colour contrast too low for a text in, or on, one of
// `fixedColours` (hex, as the app's design fixes them: "#e03e7e") is reported, not failing.
async function audit(page, { fixedColours = [] } = {}) {
  const results = await page.evaluate(async () => {
    // A page opened before the engine was given has none: it is never audited by halves.
    if (!window.axe) throw new Error('the accessibility engine is not in the page');
    // What is inert (behind a sheet, or the whole window while the page is cut off and dimmed)
    // is inactive: out of a screen reader's reach and exempt from contrast.
    const context = document.querySelector('[inert]') ? { include: [document], exclude: [['[inert]']] } : document;
    const r = await window.axe.run(context, { resultTypes: ['violations'], iframes: false });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
                                      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary,
                                                                   fg: n.any[0]?.data?.fgColor, bg: n.any[0]?.data?.bgColor })) }));
  });
  const fixed = new Set(fixedColours.map((c) => c.toLowerCase()));
  const failing = [], reported = [];
  for (const v of results) {
    if (v.impact !== 'serious' && v.impact !== 'critical') continue;
    for (const n of v.nodes) {
      const line = `${v.id}: ${v.help} (${n.target}${n.summary ? ': ' + n.summary.split('\n').slice(1, 2).join('').trim() : ''})`;
      const designed = [n.fg, n.bg].some((c) => c && fixed.has(c.toLowerCase()));
      (v.id === 'color-contrast' && designed ? reported : failing).push(line);
    }
  }
  return { failing, reported };
}

// The browser's accessibility tree of what `page` shows now, as its devtools give it.
async function fullTree(page) {
  const devtools = await page.context().newCDPSession(page);
  try {
    return (await devtools.send('Accessibility.getFullAXTree')).nodes;
  } finally {
    await devtools.detach();
  }
}

const property = (n, key) => n.properties?.find((p) => p.name === key)?.value?.value;

// What a screen reader is given of what `page` shows now, node by node (the ignored left out):
// { role, name, value, expanded, disabled, checked, level (a heading's) }.
async function axTree(page) {
  return (await fullTree(page)).filter((n) => !n.ignored).map((n) => ({
    role: n.role?.value, name: n.name?.value ?? '', value: n.value?.value, expanded: property(n, 'expanded'),
    disabled: property(n, 'disabled') === true, checked: property(n, 'checked'), level: property(n, 'level') }));
}

// What the live regions in `page` give a screen reader to say now (each region's text, in the
// order of the page): a status that announces what changed, without the focus moving.
async function announced(page) {
  const nodes = await fullTree(page);
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const textOf = (n) => (n.role?.value === 'StaticText' ? [n.name?.value ?? '']
    : (n.childIds ?? []).flatMap((id) => (byId.has(id) ? textOf(byId.get(id)) : [])));
  return nodes.filter((n) => !n.ignored && ['polite', 'assertive'].includes(property(n, 'live')) &&
                             !['polite', 'assertive'].includes(property(byId.get(n.parentId) ?? {}, 'live')))
    .map((n) => textOf(n).join('').trim()).filter((t) => t);
}

// The texts of the top-level headings (level 1) a screen reader finds in what `page` shows now.
async function topHeadings(page) {
  return (await axTree(page)).filter((n) => n.role === 'heading' && n.level === 1).map((n) => n.name);
}

// The targets in what `page` shows now that a finger or a pointer can act on but that are smaller
// than 24 x 24 points of their window (what a target needs at the least; a window the page scales
// as a whole, the car's screen, in its own points), each as "what (width x height)". A target is
// a control of the window, a menu or a layer in front, as far as it reaches: a row's target
// reaches over its row. A link in a run of text is no target of its own.
async function smallTargets(page) {
  return page.evaluate(() => {
    const controls = 'button, a[href], input:not([type="hidden"]), select, textarea, summary, [role="button"], [role="link"], ' +
      '[role="tab"], [role="switch"], [role="checkbox"], [role="radio"], [role="menuitem"], [role="slider"]';
    const tell = (el) => {
      const name = el.getAttribute('aria-label') || (el.textContent || '').trim() || el.getAttribute('placeholder') || '';
      return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}` +
        (name ? ` "${name.slice(0, 30)}"` : '');
    };
    const out = [];
    for (const el of document.querySelectorAll(controls)) {
      if (el.closest('[inert], [aria-hidden="true"]') || !el.getClientRects().length) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || style.pointerEvents === 'none') continue;
      // A control drawn by the one standing for it (a switch's box behind its label), or held in
      // one that is the target (a label's own control), is measured as that one.
      if (el.closest('label') && el.closest('label') !== el && el.matches('input')) continue;
      if (el.parentElement?.closest(controls)) continue;
      // A link in a run of text, which a line's height bounds.
      if (style.display === 'inline' && el.parentElement && getComputedStyle(el.parentElement).display !== 'flex' &&
          (el.parentElement.textContent || '').trim() !== (el.textContent || '').trim()) continue;
      const box = (el.closest('.row-target') && el.closest('.row')) || el;
      const r = box.getBoundingClientRect();
      // The window's scale: the box's drawn width over its laid out one (a whole number of
      // pixels, so a scale within a few hundredths of 1 is none).
      const drawn = box instanceof HTMLElement && box.offsetWidth > 0 ? r.width / box.offsetWidth : 1;
      const scale = Math.abs(drawn - 1) < 0.05 ? 1 : drawn;
      const w = r.width / scale, h = r.height / scale;
      if (w < 23.95 || h < 23.95) out.push(`${tell(el)} (${w.toFixed(1)} x ${h.toFixed(1)})`);
    }
    return out;
  });
}

// The controls, pictures, frames and videos in what `page` shows now that have no name, of which a
// screen reader says only what they are (and a value): each as "role" or "role (value)".
const namedRoles = new Set(['button', 'link', 'checkbox', 'switch', 'radio', 'slider', 'spinbutton', 'textbox', 'searchbox',
                            'combobox', 'meter', 'progressbar', 'tab', 'menuitem', 'image', 'Iframe', 'Video']);
async function unnamed(page) {
  return (await axTree(page)).filter((n) => namedRoles.has(n.role) && !n.name.trim())
    .map((n) => (n.value === undefined || n.value === '' ? n.role : `${n.role} (${n.value})`));
}

// The charts and sliders in what `page` shows now that a screen reader does not hear as a person
// sees them, each as "what: why": a chart not named by a text the screen shows outside it (its
// caption, alone or before what it shows: "Distance per day (km): Mon 12 km, ..."), a slider whose value is not
// the text its row shows for it ("65 %", where the slider alone says 65).
async function unheard(page) {
  const selector = '#window svg.chart, #window input[type="range"]';
  // What the screen shows as text: for a chart, anywhere outside charts; for a slider, in the
  // nearest view around it that shows any.
  const shown = await page.evaluate((sel) => {
    const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const texts = (root) => {
      const out = [];
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const t = n.textContent.trim();
        if (t && !n.parentElement.closest('svg') && visible(n.parentElement)) out.push(t);
      }
      return out;
    };
    const everywhere = texts(document.getElementById('window'));
    return [...document.querySelectorAll(sel)].map((el) => {
      if (el.tagName.toLowerCase() === 'svg') return { kind: 'chart', texts: everywhere };
      // What a screen reader says a slider's value is (the browser's devtools leave
      // aria-valuetext out of the tree they give).
      const valueText = el.getAttribute('aria-valuetext');
      for (let around = el.parentElement; around; around = around.parentElement) {
        const near = texts(around);
        if (near.length) return { kind: 'slider', texts: near, valueText };
      }
      return { kind: 'slider', texts: [], valueText };
    });
  }, selector);
  const devtools = await page.context().newCDPSession(page);
  try {
    const { root } = await devtools.send('DOM.getDocument', { depth: 0 });
    const { nodeIds } = await devtools.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    const out = [];
    for (const [i, nodeId] of nodeIds.entries()) {
      const { nodes } = await devtools.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
      const node = nodes[0];
      if (!node || node.ignored || !shown[i]) continue;
      const { kind, texts, valueText } = shown[i];
      const name = node.name?.value ?? '', value = valueText ?? String(node.value?.value ?? '');
      if (kind === 'chart' && !texts.some((t) => name === t || name.startsWith(t + ': ')))
        out.push(`a chart named "${name}", not by a caption the screen shows`);
      if (kind === 'slider' && !texts.includes(value))
        out.push(`the slider "${name}" reads "${value}", where its row shows ${JSON.stringify(texts)}`);
    }
    return out;
  } finally {
    await devtools.detach();
  }
}

module.exports = { giveAxe, audit, axTree, announced, topHeadings, smallTargets, unnamed, unheard };
