/*
 * Supplies the CSS of the pages as two raw string literals, each handed out as a view of static
 * storage, so a call copies nothing and the result stays valid for the whole run. The first
 * literal declares custom properties on the root and styles elements by class, so a rule picks up
 * colours, materials and fonts through var() instead of repeating them. The second adjusts #window
 * under a page class and places parts by their data-ax value. It reads tokens such as --bg,
 * --separator and --c-secondary that only the first declares, so a page using it needs both.
 */
#include "platform/web/HtmlRenderer.h"

// The style sheet of every page: the colour and type tokens, and the layout of the views the
// renderer writes.
namespace platform::web {

// Tokens resolve through inheritance. Setting --tint on an element recolours the buttons, toolbar
// items and bars inside it, but setting --c-accent there does not, because --tint took its value
// from --c-accent at the root. The light-dark() pairs pick their side from color-scheme, so
// without that declaration on the root they would stay on the light value. Layout relies on marker
// classes working with the parent's kind: gw grows along a row but stretches across a column, and
// gh does the reverse. A new container class therefore has to join those selector lists, including
// the ones that reach through .ctx.
std::string_view pageStyle() {
  // Order matters where selectors weigh the same. A 400 by 950 screen matches both media queries
  // on #window, and the later one must win to remove the margin and rounded corners. Likewise
  // .bs-borderedProminent has to follow .btn for its white text to replace the tint. Some numbers
  // hang together: the toggle's 27px knob moves from left 2px to 22px, and 22 + 27 = 49 leaves the
  // same 2px in the 51px track. The moving bar is 35% wide and shifts by 290% of itself, about
  // 101.5% of the track, so it leaves fully before it restarts.
  return R"CSS(
:root {
  color-scheme: light dark;
  --font: -apple-system, "Inter", system-ui, "Cantarell", "Noto Sans", "DejaVu Sans", sans-serif;
  --font-rounded: ui-rounded, "SF Pro Rounded", "Nunito", var(--font);
  --font-mono: ui-monospace, "DejaVu Sans Mono", "Noto Sans Mono", monospace;
  --font-serif: ui-serif, "Noto Serif", "DejaVu Serif", serif;
  --c-red: light-dark(#FF3B30, #FF453A); --c-orange: light-dark(#FF9500, #FF9F0A);
  --c-yellow: light-dark(#FFCC00, #FFD60A); --c-green: light-dark(#34C759, #30D158);
  --c-mint: light-dark(#00C7BE, #63E6E2); --c-teal: light-dark(#30B0C7, #40C8E0);
  --c-cyan: light-dark(#32ADE6, #64D2FF); --c-blue: light-dark(#007AFF, #0A84FF);
  --c-indigo: light-dark(#5856D6, #5E5CE6); --c-purple: light-dark(#AF52DE, #BF5AF2);
  --c-pink: light-dark(#FF2D55, #FF375F); --c-brown: light-dark(#A2845E, #AC8E68);
  --c-gray: #8E8E93; --c-white: #FFFFFF; --c-black: #000000; --c-clear: transparent;
  --c-primary: light-dark(#000000, #FFFFFF);
  --c-secondary: light-dark(rgba(60,60,67,.6), rgba(235,235,245,.6));
  --c-accent: var(--c-blue);
  --fg-primary: var(--c-primary); --fg-secondary: var(--c-secondary);
  --fg-tertiary: light-dark(rgba(60,60,67,.3), rgba(235,235,245,.3));
  --fg-quaternary: light-dark(rgba(60,60,67,.18), rgba(235,235,245,.16));
  /* Materials are drawn blurred over what is behind them, but a browser may not blur (software
     drawing at a high pixel ratio does not): from thin on, the tint alone keeps text on a
     material readable over any content, light and dark. */
  --m-ultraThin: light-dark(rgba(255,255,255,.35), rgba(30,30,30,.35));
  --m-thin: light-dark(rgba(250,250,250,.86), rgba(30,30,30,.9));
  --m-regular: light-dark(rgba(246,246,246,.9), rgba(37,37,37,.92));
  --m-thick: light-dark(rgba(246,246,246,.94), rgba(37,37,37,.95));
  --m-glass: light-dark(rgba(255,255,255,.45), rgba(60,60,60,.35));
  --m-glassClear: light-dark(rgba(255,255,255,.18), rgba(60,60,60,.15));
  --bg: light-dark(#F2F2F7, #000000); --bg-row: light-dark(#FFFFFF, #1C1C1E);
  --separator: light-dark(rgba(60,60,67,.29), rgba(84,84,88,.6));
  --tint: var(--c-accent);
}
* { box-sizing: border-box; }
/* Materials blur what lies behind them from the second frame on: a blur costs a pass of the
   compositor each (tens of ms in a browser that composites in software), and behind the first
   frame's materials lies the window's own plain background, which a blur leaves as it is. */
html:not(.painted) * { backdrop-filter: none !important; }
html, body { margin: 0; height: 100%; }
body { background: light-dark(#D9D9DE, #111); font-family: var(--font); font-size: 17px; line-height: 1.3;
  color: var(--c-primary); display: flex; justify-content: center; }
#window { position: relative; width: 393px; max-width: 100vw; height: 100dvh; max-height: 852px;
  background: var(--bg); overflow: hidden; display: flex; flex-direction: column; }
@media (min-height: 900px) { #window { margin-top: 24px; border-radius: 44px; box-shadow: 0 10px 40px rgba(0,0,0,.3); } }
/* On a phone-sized screen the window is the screen: no frame, whatever its height. */
@media (max-width: 500px) { #window { width: 100vw; height: 100dvh; max-height: none; margin: 0; border-radius: 0; box-shadow: none; } }
.content { flex: 1; display: flex; flex-direction: column; min-height: 0; overflow: auto; }
/* Layout. Stacks are flex lines; frames, paddings, ZStacks and the layers of backgrounds and
   overlays are grids of one cell ("cell"). A view that takes all it is offered along an axis is
   marked gw (width) or gh (height) and stretches along that axis only, as its parent allows. */
.vstack, .col { display: flex; flex-direction: column; }
.vstack { gap: 8px; } .box { align-items: center; }
.lazy > .lazy-row, .lazy > .lazy-space { flex: none; align-self: stretch; }
.hstack { display: flex; flex-direction: row; gap: 8px; }
.cell { display: grid; grid-template: minmax(0, auto) / minmax(0, auto); min-width: 0; }
.zstack > * { grid-area: 1 / 1; }
.pad { place-items: center; }
.decor { position: relative; isolation: isolate; place-items: stretch; }
.decor > :not(.layer) { position: relative; grid-area: 1 / 1; }
.layer { position: absolute; inset: 0; pointer-events: none; }
.layer :is(button, a, input, select, label, summary, [data-ev]) { pointer-events: auto; }
:is(.vstack, .col) > .gw { align-self: stretch; }
:is(.vstack, .col) > .gh { flex: 1 1 0; min-height: 0; }
:is(.hstack, .btn, .link-label) > .gw { flex: 1 1 0; min-width: 0; }
:is(.hstack, .btn, .link-label) > .gh { align-self: stretch; }
:is(.cell, .gridrow) > .gw { justify-self: stretch; } :is(.cell, .gridrow) > .gh { align-self: stretch; }
/* A fixed frame keeps its size along the stack; a picture that fits its box gives way first. */
:is(.hstack, .btn, .link-label) > .fw, :is(.vstack, .col) > .fh { flex-shrink: 0; }
/* So does one inside the paddings, backgrounds and buttons around it. */
:is(.hstack, .btn, .link-label) > :is(.pad, .decor, .btn):has(> .fw, > :is(.pad, .decor) > .fw,
  > :is(.pad, .decor) > :is(.pad, .decor) > .fw) { flex-shrink: 0; }
:is(.vstack, .col) > :is(.pad, .decor, .btn):has(> .fh, > :is(.pad, .decor) > .fh,
  > :is(.pad, .decor) > :is(.pad, .decor) > .fh) { flex-shrink: 0; }
.hstack > :has(> .image.resizable) { flex-shrink: 100000; min-width: 0; }
/* A short text keeps its line in a row, with the padding and shape around it (a tag). */
.hstack > .short { flex-shrink: 0; }
.spacer { flex: 1 1 0; }
/* ViewThatFits: its arrangements share one cell, the chosen one shown. The page measures each
   ("measuring") against the space the box is offered, then gives the box the chosen one's size. */
.fits > .fits-choice { grid-area: 1 / 1; place-self: stretch; place-items: start; }
.fits > .fits-choice:not(.chosen) { display: none; }
.fits > .fits-choice.measuring { display: grid; position: absolute; visibility: hidden; width: max-content; height: max-content; }
:is(.vstack, .col, .hstack, .btn, .link-label, .cell, .gridrow) > .fits.fitted { flex: 0 1 auto; align-self: auto; justify-self: auto; }
:is(.vstack, .col) > .spacer { min-height: var(--min, 8px); }
:is(.hstack, .btn) > .spacer { min-width: var(--min, 8px); }
.fixed, .fixed .text, .text.fixed { white-space: pre; flex-shrink: 0; }
.fixed { min-width: max-content; }
.f-largeTitle { font-size: 34px; line-height: 41px; } .f-title { font-size: 28px; line-height: 34px; }
.f-title2 { font-size: 22px; line-height: 28px; } .f-title3 { font-size: 20px; line-height: 25px; }
.f-headline { font-size: 17px; font-weight: 600; } .f-subheadline { font-size: 15px; line-height: 20px; }
.f-body { font-size: 17px; } .f-callout { font-size: 16px; } .f-footnote { font-size: 13px; line-height: 18px; }
.f-caption { font-size: 12px; line-height: 16px; } .f-caption2 { font-size: 11px; line-height: 13px; }
.grid { display: grid; grid-template: none; } .gridrow { display: contents; }
.divider { border: 0; border-top: 0.5px solid var(--separator); margin: 0; }
/* In a row (also framed), a divider is a vertical rule as tall as it is offered. */
.divider.v { border-top: 0; border-left: 0.5px solid var(--separator); flex: none; }
.underlay { position: absolute; inset: 0; display: flex; pointer-events: none; z-index: -1; }
.shape { position: relative; min-width: 0; min-height: 0; }
.shape-capsule { border-radius: 9999px; }
.shape-circle { display: grid; place-items: center; container-type: size; }
.shape-circle > .disc { width: 100cqmin; height: 100cqmin; border-radius: 50%; position: relative; }
.shape .stroke { position: absolute; inset: 0; border-radius: inherit;
  mask: linear-gradient(#000 0 0) content-box exclude, linear-gradient(#000 0 0); }
.shape-arc { display: grid; place-items: center; container-type: size; }
.shape-arc > .disc { width: 100cqmin; height: 100cqmin; border-radius: 50%; position: relative; }
.shape .stroke.arc { mask: conic-gradient(from var(--from), #000 var(--sweep), transparent 0) intersect,
  linear-gradient(#000 0 0) content-box exclude, linear-gradient(#000 0 0); }
.shape-arc .cap { position: absolute; border-radius: 50%; }
.sym { width: 1.1em; height: 1.1em; vertical-align: -0.15em; flex: none; }
.sym-word { font-size: .7em; text-transform: uppercase; letter-spacing: .02em; opacity: .8; }
.image { display: inline-flex; align-items: center; justify-content: center; flex-shrink: 0; }
.image img.picture { display: block; max-width: 100%; }
.image.resizable { min-width: 0; min-height: 0; max-width: 100%; }
.image.resizable img.picture { height: 100%; width: auto; max-width: 100%; object-fit: contain; }
/* A picture of bytes fills the frame it is given: whole inside it, or covering it (cropped). */
.image.resizable:has(> img.picture.bytes) { width: 100%; height: 100%; }
.image.resizable img.picture.bytes { width: 100%; height: 100%; object-fit: contain; }
.image.resizable img.picture.bytes.fill { object-fit: cover; }
.label { display: inline-flex; align-items: center; gap: 6px; min-width: 0; }
/* A label's title wraps like a text: a word too long for the line breaks inside its box. */
.label > .title { white-space: pre-wrap; overflow-wrap: anywhere; min-width: 0; }
.label .icon { color: var(--icon, var(--tint)); display: inline-flex; }
.text { white-space: pre-wrap; overflow-wrap: anywhere; min-width: 0; }
/* A leading column's wrapped lines start at its leading edge, in a centred button too. */
.vstack[style*="align-items:start"] { text-align: start; }
.badge { background: var(--c-red); color: #fff; border-radius: 9px; font-size: 12px; padding: 0 6px; margin-left: 4px; }
button { font: inherit; color: inherit; background: none; border: 0; padding: 0; cursor: pointer; }
button:disabled, .disabled { opacity: .4; cursor: default; }
.btn { color: var(--tint); display: inline-flex; align-items: center; gap: 6px; justify-content: center; }
.btn.destructive { color: var(--c-red); }
.bs-bordered { background: color-mix(in srgb, var(--tint) 15%, transparent); border-radius: 10px; padding: 7px 14px; }
.bs-borderedProminent { background: var(--tint); color: #fff; border-radius: 10px; padding: 7px 14px; font-weight: 600; }
/* A button's label, its symbol too, takes the button's foreground: a filled button's is not the
   tint it sits on, a destructive one's is red. */
.btn { --icon: currentColor; }
.bs-glass { background: var(--m-glass); backdrop-filter: blur(20px); border-radius: 9999px; padding: 8px 16px; color: var(--c-primary);
  box-shadow: inset 0 0 0 0.5px color-mix(in srgb, var(--c-secondary) 45%, transparent); }
.bs-glassProminent { background: var(--tint); color: #fff; border-radius: 9999px; padding: 8px 16px; font-weight: 600; }
.bs-plain, .bs-borderless { color: inherit; }
a.btn { text-decoration: none; }
.field, .search input { font: inherit; border: 0; background: transparent; color: inherit; padding: 2px 0; width: 100%; outline: none; }
.row-control { display: flex; align-items: center; justify-content: space-between; gap: 12px; width: 100%; }
.control-title { flex: 1; min-width: 0; display: flex; flex-direction: column; }
.toggle input { appearance: none; width: 51px; height: 31px; border-radius: 16px; background: light-dark(#E9E9EA, #39393D);
  position: relative; cursor: pointer; transition: background .2s; flex: none; margin: 0; }
.toggle input::after { content: ""; position: absolute; top: 2px; left: 2px; width: 27px; height: 27px; border-radius: 50%;
  background: #fff; box-shadow: 0 2px 4px rgba(0,0,0,.2); transition: left .2s; }
.toggle input:checked { background: var(--c-green); } .toggle input:checked::after { left: 22px; }
.stepper-buttons { display: inline-flex; background: light-dark(#EEEEEF, #2C2C2E); border-radius: 8px; }
.step { width: 47px; height: 32px; font-size: 20px; }
.step + .step { border-left: 0.5px solid var(--separator); }
.slider input { width: 100%; accent-color: var(--tint); }
.picker select { font: inherit; color: var(--c-secondary); background: transparent; border: 0; text-align: right; }
.segmented { display: flex; background: light-dark(#EEEEEF, #1C1C1E); border-radius: 9px; padding: 2px; width: 100%; }
.segment { flex: 1; padding: 5px 8px; border-radius: 7px; font-size: 13px; font-weight: 500; }
.segment.on { background: light-dark(#fff, #636366); box-shadow: 0 1px 3px rgba(0,0,0,.12); }
.row-choice { display: flex; width: 100%; justify-content: space-between; padding: 11px 0; }
.check { color: var(--tint); }
.progress { display: flex; flex-direction: column; gap: 4px; }
/* A spinner stands centred above its label, which is secondary. */
.progress.circular { align-items: center; gap: 8px; }
.progress-label { color: var(--c-secondary); text-align: center; }
meter { width: 100%; accent-color: var(--tint); }
/* The phone's bar: a thin track of the system fill in either scheme, the tint over it (a
   browser's own bar picks a track to contrast with the tint: white under red in dark mode). */
progress { -webkit-appearance: none; appearance: none; display: block; width: 100%; height: 4px; border: 0; border-radius: 2px;
  background: light-dark(rgba(120,120,128,.2), rgba(120,120,128,.36)); overflow: hidden; }
progress::-webkit-progress-bar { background: transparent; }
progress::-webkit-progress-value { background: var(--tint); border-radius: 2px; }
/* Without a fraction, a stretch of the tint keeps moving along the same track. */
.moving-bar { display: block; position: relative; width: 100%; height: 4px; border-radius: 2px; overflow: hidden;
  background: light-dark(rgba(120,120,128,.2), rgba(120,120,128,.36)); }
.moving-bar > i { position: absolute; top: 0; bottom: 0; left: 0; width: 35%; border-radius: 2px; background: var(--tint);
  animation: moving-bar 1.4s ease-in-out infinite; }
@keyframes moving-bar { from { transform: translateX(-100%); } to { transform: translateX(290%); } }
meter { appearance: none; height: 6px; }
meter::-webkit-meter-bar { background: light-dark(#E5E5EA, #3A3A3C); border: 0; border-radius: 3px; height: 6px; }
meter::-webkit-meter-optimum-value, meter::-webkit-meter-suboptimum-value, meter::-webkit-meter-even-less-good-value {
  background: var(--tint); border-radius: 3px; }
.spinner { width: 20px; height: 20px; border-radius: 50%; border: 2.5px solid var(--separator);
  border-top-color: var(--c-secondary); animation: spin 0.8s linear infinite; display: inline-block; }
@keyframes spin { to { transform: rotate(360deg); } }
.labeled .value { color: var(--c-secondary); text-align: right; }
/* Label and value side by side, never over each other: a short title keeps its line and the
   value wraps in what is left. */
.labeled > .control-title { flex: 1 1 auto; }
.labeled > .value { flex: 0 1 auto; min-width: 0; overflow-wrap: anywhere; display: flex; flex-direction: column;
  align-items: flex-end; }
.row-control > .control-title.short { flex-shrink: 0; }
.scroll { overflow: auto; display: flex; flex-direction: column; min-width: 0; min-height: 0; }
.scroll > .scroll-content { flex: none; align-items: center; gap: 8px; }
.scroll-h { flex-direction: row; overflow-x: auto; overflow-y: hidden; }
.list { display: flex; flex-direction: column; gap: 24px; padding: 8px 16px 24px; flex: 1; overflow: auto; min-height: 0; }
.section { display: flex; flex-direction: column; }
.section-header { font-size: 13px; text-transform: uppercase; color: var(--c-secondary); padding: 0 16px 6px; }
.section-footer { font-size: 13px; color: var(--c-secondary); padding: 6px 16px 0; }
.list .rows { background: var(--bg-row); border-radius: 10px; overflow: hidden; }
.list.plain { padding: 0; gap: 0; } .list.plain .rows { border-radius: 0; }
.row { position: relative; display: flex; align-items: center; min-height: 44px; padding: 0 16px; background: var(--bg-row); }
.row + .row::before { content: ""; position: absolute; top: 0; left: 16px; right: 0; border-top: 0.5px solid var(--separator); }
.row-content { flex: 1; display: flex; flex-direction: column; align-items: flex-start; justify-content: center; padding: 11px 0; min-width: 0; }
.row.inset > .row-content { padding: 0; }
.row:has(> .underlay) { background: none; isolation: isolate; } .list .rows:has(> .row > .underlay) { background: none; }
.swipe-actions { display: none; align-self: stretch; margin-right: -16px; }
/* Out on a drag toward the leading edge (the page marks the row "swiped") or on keyboard focus. */
.row.has-swipe { touch-action: pan-y; }
.row.has-swipe.swiped .swipe-actions, .row.has-swipe:focus-visible .swipe-actions,
.row.has-swipe:has(.swipe-action:focus-visible) .swipe-actions { display: flex; }
.swipe-action { background: var(--c-gray); color: #fff; padding: 0 16px; font-size: 15px; }
.swipe-action.destructive { background: var(--c-red); }
.link { display: flex; width: 100%; align-items: center; justify-content: space-between; text-align: left; }
.link-label { flex: 1; display: flex; } .chevron { color: var(--fg-tertiary); display: inline-flex; }
.menu { position: relative; display: inline-block; } .menu summary { list-style: none; cursor: pointer; }
.menu summary::-webkit-details-marker { display: none; }
.row-content > .menu { display: block; align-self: stretch; } .row-content > .menu > summary { display: flex; color: inherit; }
.row-content > .menu > summary > * { flex: 1 1 auto; min-width: 0; }
.popover { position: absolute; right: 0; top: 100%; z-index: 50; min-width: 200px; width: max-content;
  max-width: min(320px, calc(100vw - 24px)); background: var(--m-thick);
  backdrop-filter: blur(30px); border-radius: 13px; box-shadow: 0 8px 30px rgba(0,0,0,.25); display: flex; flex-direction: column; overflow: hidden; }
.popover > * { padding: 11px 16px; justify-content: flex-start; text-align: start; color: var(--c-primary); }
.popover > * + * { border-top: 0.5px solid var(--separator); }
.popover .destructive { color: var(--c-red); }
.context-menu { margin-left: 8px; }
.ctx { display: contents; } .menu.ctx-menu { position: fixed; z-index: 60; }
:is(.vstack, .col) > .ctx > .gw { align-self: stretch; } :is(.vstack, .col) > .ctx > .gh { flex: 1 1 0; min-height: 0; }
:is(.hstack, .btn, .link-label) > .ctx > .gw { flex: 1 1 0; min-width: 0; }
:is(.hstack, .btn, .link-label) > .ctx > .gh { align-self: stretch; }
:is(.cell, .gridrow) > .ctx > .gw { justify-self: stretch; } :is(.cell, .gridrow) > .ctx > .gh { align-self: stretch; }
:is(.hstack, .btn, .link-label) > .ctx > .fw, :is(.vstack, .col) > .ctx > .fh { flex-shrink: 0; }
.zstack > .ctx > * { grid-area: 1 / 1; }
.ctx-menu:not([open]), .ctx-menu > summary { display: none; } .ctx-menu > .popover { position: static; }
.disclosure-title { display: flex; width: 100%; justify-content: space-between; padding: 4px 0; }
.disclosure-content { padding-left: 12px; display: flex; flex-direction: column; gap: 8px; }
.unavailable { display: flex; flex-direction: column; align-items: center; text-align: center; gap: 8px; padding: 40px 24px; margin: auto; }
.unavailable-icon { font-size: 44px; color: var(--c-secondary); } .unavailable-title { font-size: 22px; font-weight: 700; }
.unavailable-description { color: var(--c-secondary); font-size: 15px; }
.unavailable-actions { display: flex; flex-direction: column; align-items: center; gap: 10px; margin-top: 8px; }
.navstack { display: flex; flex-direction: column; flex: 1; min-height: 0; }
.navbar { background: var(--m-regular); backdrop-filter: blur(20px) saturate(180%); padding: 8px 16px 8px; position: sticky; top: 0; z-index: 5; }
.navbar-row { display: grid; grid-template-columns: 1fr auto 1fr; align-items: center; min-height: 36px; gap: 8px; }
.navbar-leading { display: flex; gap: 12px; align-items: center; }
.navbar-trailing { display: flex; gap: 12px; justify-content: flex-end; align-items: center; }
.navbar-title { font-size: 17px; font-weight: 600; margin: 0; text-align: center; white-space: nowrap; }
.navbar-title.hidden-title { visibility: hidden; }
.large-title { font-size: 34px; line-height: 41px; font-weight: 700; margin: 2px 0 4px; }
/* The subtitle keeps to one line under the title, cut at the bar's edge. */
.navbar-subtitle { color: var(--c-secondary); font-size: 15px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.back { color: var(--tint); display: inline-flex; align-items: center; gap: 2px; }
.toolbar-item { display: inline-flex; } .toolbar-item .btn { font-size: 17px; }
.search { display: flex; align-items: center; gap: 6px; background: light-dark(rgba(118,118,128,.12), rgba(118,118,128,.24));
  border-radius: 10px; padding: 7px 8px; color: var(--c-secondary); margin-top: 6px; }
.search input { color: var(--c-primary); }
.navstack-content { flex: 1; display: flex; flex-direction: column; min-height: 0; overflow: auto; }
.refresh-control { align-self: center; color: var(--c-secondary); padding: 6px; }
.tabview { display: flex; flex-direction: column; flex: 1; min-height: 0; }
.tab-content { flex: 1; display: flex; flex-direction: column; min-height: 0; overflow: auto; }
/* The model server's close button floats over its screens' top leading corner: Back steps aside. */
.sheet:has([data-ax="torvane.close"]) .navbar-leading { padding-left: 52px; }
/* A tab view's bottom accessory: a rounded strip floating just above the tab bar. */
.tab-accessory { display: flex; flex-direction: column; margin: 0 12px 6px; border-radius: 999px; min-height: 44px;
  justify-content: center; background: var(--m-regular); backdrop-filter: blur(20px) saturate(180%);
  box-shadow: 0 1px 8px rgba(0,0,0,.12); border: 0.5px solid var(--separator); }
/* A list or scroll view at readable width: its rows in a centred column at most 672px wide. */
.list.readable > *, .scroll.readable > .scroll-content > * { width: 100%; max-width: 672px; margin-left: auto; margin-right: auto; }
.tabbar { display: flex; background: var(--m-regular); backdrop-filter: blur(20px) saturate(180%);
  border-top: 0.5px solid var(--separator); padding: 6px 0 18px; }
.tab { flex: 1; display: flex; flex-direction: column; align-items: center; gap: 2px; color: var(--c-gray); font-size: 10px; font-weight: 500; position: relative; }
.tab .sym { width: 24px; height: 24px; } .tab.on { color: var(--tint); }
.tab .badge { position: absolute; top: -4px; left: 55%; }
.chart-box { margin: 0; width: 100%; display: flex; } .chart { width: 100%; height: 100%; display: block; min-height: 0; }
.row-content > .btn, .row-content > .link { justify-content: flex-start; text-align: left; }
.importer input { margin-top: 8px; font-size: 13px; }
.chart .grid { stroke: var(--separator); stroke-width: .5; } .chart .axis { stroke: var(--c-secondary); stroke-width: .5; }
.chart .tick { font-size: 9px; fill: var(--c-secondary); } .chart .axis-title { font-size: 9px; fill: var(--c-secondary); } .chart .annotation { font-size: 9px; fill: var(--c-primary); }
[data-drag] { touch-action: none; user-select: none; }
.live-map { position: relative; width: 100%; height: 100%; min-height: 120px; overflow: hidden;
  background: light-dark(#E8ECEF, #1C2126); }
/* A stacking context of its own, so Leaflet's panes stay under the layers drawn over the map. */
.lmap { position: absolute; inset: 0; z-index: 0; isolation: isolate; background: transparent; font: inherit; }
@media (prefers-color-scheme: dark) { .lmap .leaflet-tile-pane { filter: invert(1) hue-rotate(180deg) brightness(.85) contrast(.9); } }
.lmap .lmap-layer { display: none; }
.map-note { position: absolute; left: 50%; top: 40%; transform: translateX(-50%); z-index: 500; pointer-events: none;
  font-size: 12px; padding: 4px 10px; border-radius: 999px; color: light-dark(#3C3C43, #EBEBF5);
  background: light-dark(rgba(255,255,255,.8), rgba(0,0,0,.5)); white-space: nowrap; }
.lmap-dot { position: absolute; inset: 3px; border-radius: 50%; background: #0A84FF; border: 3px solid #fff;
  box-shadow: 0 1px 4px rgba(0,0,0,.35); }
/* The heading arrow turns with the whole box around the dot's centre; its base meets the dot's ring. */
.lmap-heading { position: absolute; inset: 0; }
.lmap-heading::before { content: ''; position: absolute; left: 6px; top: -9px; width: 0; height: 0;
  border-left: 5px solid transparent; border-right: 5px solid transparent; border-bottom: 12px solid #0A84FF; }
.lmap-pin { display: grid; place-items: center; width: 30px; height: 30px; border-radius: 50% 50% 50% 0;
  transform: rotate(-45deg); color: #fff; box-shadow: 0 1px 4px rgba(0,0,0,.35); }
.lmap-pin > * { transform: rotate(45deg); width: 16px; height: 16px; }
.map-box { width: 100%; } .map { width: 100%; height: auto; display: block; border-radius: 12px; }
/* A drawn map in a box of its own height keeps its centre in the middle of the box. */
.map-box:not(.live-map) { display: flex; flex-direction: column; justify-content: center; overflow: hidden;
  background: light-dark(#EDEAE2, #2B2D30); border-radius: 12px; }
.map-box:not(.live-map) > .map { flex-shrink: 0; }
.map-ground { fill: light-dark(#EDEAE2, #2B2D30); }
.map .marker text { font-size: 10px; fill: var(--c-primary); paint-order: stroke; stroke: var(--bg); stroke-width: 3px; }
.user-location { fill: var(--c-blue); stroke: #fff; stroke-width: 3; }
.webview-box, .video-box { display: flex; flex: 1; min-height: 0; }
.webview-box.free-h, .video-box.free-h { min-height: 240px; }
.webview { border: 0; flex: 1; width: 100%; min-height: 0; background: #fff; }
video { width: 100%; background: #000; border-radius: 12px; }
.backdrop { position: absolute; inset: 0; z-index: 20; display: flex; }
.sheet-backdrop { background: rgba(0,0,0,.25); align-items: flex-end; }
.sheet { width: 100%; height: calc(100% - 48px); background: var(--bg); border-radius: 14px 14px 0 0; display: flex;
  flex-direction: column; overflow: auto; animation: rise .25s ease-out; position: relative; }
.sheet.cover { height: 100%; border-radius: 0; }
.sheet.detent-medium { height: 50%; } .sheet.detent-large { height: calc(100% - 48px); }
.grabber { width: 36px; height: 5px; border-radius: 3px; background: var(--fg-tertiary); margin: 6px auto 0; flex: none; }
.cover .grabber { display: none; }
@keyframes rise { from { transform: translateY(40%); opacity: .4; } }
.modal-backdrop { background: rgba(0,0,0,.3); align-items: center; justify-content: center; }
.alert { width: 270px; background: var(--m-thick); backdrop-filter: blur(30px) saturate(180%); border-radius: 14px; overflow: hidden; text-align: center; }
.alert-text { padding: 19px 16px; display: flex; flex-direction: column; gap: 4px; }
.alert-title { font-size: 17px; font-weight: 600; margin: 0; } .alert-message { font-size: 13px; }
.alert-actions { display: flex; flex-direction: column; border-top: 0.5px solid var(--separator); }
.alert-actions > * { padding: 11px; width: 100%; } .alert-actions > * + * { border-top: 0.5px solid var(--separator); }
.alert-actions.pair { flex-direction: row; } .alert-actions.pair > * + * { border-top: 0; border-left: 0.5px solid var(--separator); }
.alert-actions .cancel { font-weight: 600; } .alert-actions .field { background: var(--bg-row); border-radius: 6px; padding: 6px; }
.dialog-backdrop { align-items: flex-end; padding: 8px; }
.dialog { width: 100%; background: var(--m-thick); backdrop-filter: blur(30px); border-radius: 14px; text-align: center; overflow: hidden; }
.dialog .alert-title { font-size: 13px; color: var(--c-secondary); font-weight: 600; }
.dialog .alert-actions > * { padding: 16px; font-size: 20px; }
.banner { position: absolute; top: 8px; left: 8px; right: 8px; z-index: 40; background: var(--m-thick); backdrop-filter: blur(30px); border-radius: 16px; padding: 12px 14px; }
.offline::after { content: "Disconnected"; position: fixed; bottom: 8px; left: 50%; transform: translateX(-50%);
  background: var(--c-red); color: #fff; padding: 4px 12px; border-radius: 12px; font-size: 13px; }
.url-notice { position: fixed; top: 8px; left: 50%; transform: translateX(-50%); z-index: 60; max-width: min(560px, calc(100% - 16px));
  display: flex; flex-wrap: wrap; align-items: center; gap: 6px 10px; background: var(--m-thick); backdrop-filter: blur(30px);
  border-radius: 14px; padding: 10px 14px; font-size: 14px; overflow-wrap: anywhere; box-shadow: 0 2px 12px rgba(0,0,0,.2); }
.url-notice button { font-weight: 600; color: var(--tint); background: none; border: 0; margin-left: auto; }
)CSS";
}

// The windows other than the phone's: the car screen and the widgets board.
std::string_view windowStyle() {
  // The car screen is laid out at 800 by 480 and only then scaled, so its contents never reflow
  // with the browser's size. In a 1600 by 1200 window the scale is min(2, 2.5) = 2, giving 1600 by
  // 960 and a 120px band above and below. The cable button's 60vw is that same height, since 480 /
  // 800 = 0.6, and its bottom is 240 / 4 - 18 = 42px, which centres a 36px tall button in the
  // band. At 1600 by 900 no band is left, the sum gives -18px, and max() holds it at 12px.
  // Changing the screen's size means changing all these figures together.
  return R"CSS(
/* The car: its screen, 800 x 480 points as platform::carplay::Car says, scaled as a whole to fill
   the browser's window with its aspect kept; the cable button in the band below it when there is
   room, else over the screen's foot. */
.page-carplay, .page-carplay #window { background: #000; }
.page-carplay #window { width: 100vw; max-width: none; height: 100vh; max-height: none; margin: 0;
  border-radius: 0; box-shadow: none; }
.page-carplay [data-ax="car-screen"] { --car-scale: min(calc(100vw / 800px), calc(100vh / 480px));
  position: absolute; left: 50%; top: 50%; width: 800px; height: 480px; flex: none; overflow: hidden;
  transform: translate(-50%, -50%) scale(var(--car-scale)); background: var(--bg);
  outline: 1px solid rgba(128,128,128,.25); }
.page-carplay [data-ax="car-cable"] { position: fixed; left: 50%; transform: translateX(-50%); z-index: 10;
  bottom: max(12px, (100vh - min(100vh, 60vw)) / 4 - 18px); padding: 8px 16px; font-size: 15px;
  box-shadow: 0 2px 12px rgba(0,0,0,.3); }
.page-carplay [data-ax="car-cable"] .icon { color: inherit; }
.page-carplay [data-ax="car-screen"] .unavailable { justify-content: center; }
.page-carplay [data-ax="car-status-bar"] { width: 72px; flex: none; align-self: stretch; padding: 14px 0;
  background: light-dark(#E5E5EA, #1C1C1E); border-right: 0.5px solid var(--separator); }
.page-carplay [data-ax="car-status-bar"] .btn { width: 52px; height: 52px; padding: 0; border-radius: 12px; font-size: 26px; }
.page-carplay [data-ax="car-status-bar"] .bs-plain .icon { color: var(--c-secondary); }
/* The two windows share the rest of the screen, one over the other. */
.page-carplay [data-ax="car-content"], .page-carplay [data-ax="car-template"] { display: grid;
  grid-template: 1fr / 1fr; flex: 1; align-self: stretch; min-width: 0; min-height: 0; }
.page-carplay [data-ax="car-content"] > *, .page-carplay [data-ax="car-template"] > * { grid-area: 1 / 1;
  place-self: stretch; min-width: 0; min-height: 0; }
.page-carplay [data-ax="car-dashboard-screen"] { padding: 12px; background: light-dark(#F2F2F7, #000); }
.page-carplay [data-ax="car-dashboard"] { flex: 1; border-radius: 16px; overflow: hidden; }
.page-carplay [data-ax="car-screen"] .webview-box { min-height: 0; }
.page-carplay [data-ax="car-screen"] .webview { min-height: 0; align-self: stretch; background: #000; }
/* Only the map template's buttons take touches; the page under them takes the rest. */
/* The Navigate tab: the full-screen layers over its map let touches through but for the sheet,
   the banner and the buttons. */
[data-ax="navigate-overlay"], [data-ax="drag-space"], [data-ax="nav-sheet"] { pointer-events: none; }
[data-ax="navigate-overlay"] :is(button, [data-ax="turn-banner"]), [data-ax="nav-sheet"] > * { pointer-events: auto; }
.page-carplay [data-ax="car-map-overlay"] { pointer-events: none; }
.page-carplay [data-ax="car-map-overlay"] button { pointer-events: auto; }

/* The widgets board: a column of readable width, its cards as wide as the column. */
.page-widgets #window { width: 100%; max-width: 560px; height: 100vh; max-height: none; margin: 0; border-radius: 0; }
.page-widgets [data-ax="widgets-section"], .page-widgets [data-ax="widgets-section"] > * { align-self: stretch; }
)CSS";
}

}  // namespace platform::web
