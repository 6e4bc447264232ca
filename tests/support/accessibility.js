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

// What a screen reader is given of what `page` shows now, node by node (the ignored left out):
// { role, name, value, expanded, disabled }.
async function axTree(page) {
  const devtools = await page.context().newCDPSession(page);
  try {
    const { nodes } = await devtools.send('Accessibility.getFullAXTree');
    const prop = (n, key) => n.properties?.find((p) => p.name === key)?.value?.value;
    return nodes.filter((n) => !n.ignored).map((n) => ({ role: n.role?.value, name: n.name?.value ?? '', value: n.value?.value,
                                                         expanded: prop(n, 'expanded'), disabled: prop(n, 'disabled') === true }));
  } finally {
    await devtools.detach();
  }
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

module.exports = { giveAxe, audit, axTree, unnamed, unheard };
