// Focus keeping across a render: the field being typed into keeps the focus, its caret and what
// was typed, unless the app moved the focus itself.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { keepTyping } from '../../../../src/platform/web/page/controls.js';

/** A document with a window of fields, enough for keepTyping. */
function page() {
  const body = { tagName: 'BODY' };
  const doc = { activeElement: body, body, fields: new Set(), getElementById(id) { return [...this.fields].find((f) => f.id === id) ?? null; } };
  const win = { contains: (el) => doc.fields.has(el) };
  const field = (id, value, fields = {}) => {
    const f = { tagName: 'INPUT', id, value, disabled: false, selection: null, focused: 0,
                get isConnected() { return doc.fields.has(this); },
                focus() { doc.activeElement = this; this.focused++; },
                setSelectionRange(start, end, direction) { this.selection = [start, end, direction]; },
                ...fields };
    doc.fields.add(f);
    return f;
  };
  return { doc, win, body, field };
}

test('a field moved or built anew under the same id gets the focus back with its caret and its typing', () => {
  // Moved, the field lost the focus before the render applied the app's older value to it.
  for (const how of ['moved', 'moved with the app\'s older value', 'built anew']) {
    const { doc, win, field } = page();
    const old = field('name', 'Anna');
    const typing = { el: old, id: 'name', value: 'Anna', keep: true, selection: [2, 3, 'forward'] };
    let now = old;
    if (how === 'moved with the app\'s older value') old.value = 'An';
    if (how === 'built anew') {
      doc.fields.delete(old);
      now = field('name', 'An');
    }
    keepTyping(typing, [], win, doc);
    assert.equal(doc.activeElement, now, how);
    assert.equal(now.value, 'Anna', how);
    assert.deepEqual(now.selection, [2, 3, 'forward'], how);
  }
});

test('the focus stays where the app or the render put it', () => {
  const cases = [
    { name: 'the app took the focus away', set: (p, f) => ({ moves: [[f, false]] }) },
    { name: 'another control has the focus', set: (p) => { p.doc.activeElement = p.field('other', ''); return {}; } },
    { name: 'the field is gone', set: (p, f) => { p.doc.fields.delete(f); return {}; } },
    { name: 'the field is disabled now', set: (p, f) => { f.disabled = true; return {}; } },
    { name: 'the id is another kind of control now', set: (p, f) => { p.doc.fields.delete(f); p.field('name', 'Anna', { tagName: 'TEXTAREA' }); return {}; } },
  ];
  for (const c of cases) {
    const p = page();
    const f = p.field('name', 'Anna');
    const typing = { el: f, id: 'name', value: 'Anna', keep: true, selection: [4, 4, 'none'] };
    const before = p.doc.activeElement;
    const { moves = [] } = c.set(p, f);
    const active = p.doc.activeElement === before ? before : p.doc.activeElement;
    keepTyping(typing, moves, p.win, p.doc);
    assert.equal(p.doc.activeElement, active, c.name);
    for (const field of p.doc.fields) assert.equal(field.focused, 0, c.name);
  }
});

test('a field the app changed gets the focus without the old caret, and keeps the app\'s text when not in use', () => {
  const { doc, win, field } = page();
  const old = field('name', 'Anna');
  doc.fields.delete(old);
  const now = field('name', 'Bea');
  keepTyping({ el: old, id: 'name', value: 'Anna', keep: false, selection: [1, 1, 'none'] }, [], win, doc);
  assert.equal(doc.activeElement, now);
  assert.equal(now.value, 'Bea');
  assert.equal(now.selection, null);
  // A field without a caret (a number field) is focused and nothing more.
  const number = field('n', '5');
  doc.activeElement = doc.body;
  keepTyping({ el: number, id: 'n', value: '5', keep: true, selection: [null, null, null] }, [], win, doc);
  assert.equal(doc.activeElement, number);
  assert.equal(number.selection, null);
});
