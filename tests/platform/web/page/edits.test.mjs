// The window's text rebuilt from the app's edits, as the page script does it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ShownText, edited } from '../../../../src/platform/web/page/edits.js';

test('edits copy ranges of the last text in UTF-16 units and insert new text', () => {
  const cases = [
    { last: '<p>abc</p>', ops: [[0, 3], 'x', [5, 5]], want: '<p>xc</p>' },
    { last: 'abc', ops: [], want: '' },
    { last: 'abc', ops: ['whole'], want: 'whole' },
    // A character outside the BMP is two units: a range may keep or drop it whole.
    { last: 'a\u{1F697}b', ops: [[0, 3], '!', [3, 1]], want: 'a\u{1F697}!b' },
    { last: 'a\u{1F697}b', ops: [[0, 1], [3, 1]], want: 'ab' },
    // A combining mark is a unit of its own.
    { last: 'e\u0301x', ops: [[0, 2], 'y'], want: 'e\u0301y' },
    // A range past the end copies what there is.
    { last: 'abc', ops: [[1, 10]], want: 'bc' },
  ];
  for (const c of cases) assert.equal(edited(c.last, c.ops), c.want, JSON.stringify(c));
});

test('a render replaces the text, the next edit applies to it and a missing one asks once for the whole window', () => {
  const shown = new ShownText();
  let resyncs = 0;
  const resync = () => { resyncs++; };
  // An edit before any render cannot apply.
  assert.equal(shown.receive({ type: 'patch', seq: 1, ops: ['x'] }, resync), null);
  assert.equal(resyncs, 1);
  assert.equal(shown.receive({ type: 'render', seq: 4, html: 'hello' }, resync), 'hello');
  assert.equal(shown.receive({ type: 'patch', seq: 5, ops: [[0, 4], 'p'] }, resync), 'hellp');
  // Edit 7 after 5: the page asks for the window once, however many edits follow, and waits.
  assert.equal(shown.receive({ type: 'patch', seq: 7, ops: ['lost'] }, resync), null);
  assert.equal(shown.receive({ type: 'patch', seq: 8, ops: ['lost'] }, resync), null);
  assert.equal(resyncs, 2);
  assert.equal(shown.receive({ type: 'render', seq: 9, html: 'again' }, resync), 'again');
  assert.equal(shown.receive({ type: 'patch', seq: 10, ops: [[0, 5], '!'] }, resync), 'again!');
  // A new socket starts from a whole window.
  shown.reset();
  assert.equal(shown.receive({ type: 'patch', seq: 1, ops: ['x'] }, resync), null);
  assert.equal(resyncs, 3);
});
