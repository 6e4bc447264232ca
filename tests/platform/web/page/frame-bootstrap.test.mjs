// An embedded page's bootstrap: on load it reports its frame to the page script, or, when that
// fails, reports the failure for the app's log.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../../src/platform/web/page/frame-bootstrap.js', import.meta.url), 'utf8');

/** Runs the bootstrap in a frame of `parent` and fires its load. */
function load(parent) {
  const listeners = {};
  const frame = { __larkspireFrame: 'page-1', parent, addEventListener(type, fn) { listeners[type] = fn; } };
  vm.runInNewContext(source, { window: frame });
  listeners.load();
  return frame;
}

test('a loaded frame says it is ready and reports itself to the page script', () => {
  const loaded = [];
  const frame = load({ __larkspireFrameLoaded: (key) => { loaded.push(key); } });
  assert.equal(frame.__larkspireReady, true);
  assert.deepEqual(loaded, ['page-1']);
});

test('before the page script has started the frame is only marked ready', () => {
  const frame = load({});
  assert.equal(frame.__larkspireReady, true);
});

test('a report that fails goes to the app through the page', () => {
  const reports = [];
  const failure = new TypeError('frameLoaded is not a function');
  load({ __larkspireFrameLoaded: () => { throw failure; }, __larkspireReport: (what, e) => { reports.push([what, e]); } });
  assert.equal(reports.length, 1);
  assert.match(reports[0][0], /page-1/);
  assert.equal(reports[0][1], failure);
});
