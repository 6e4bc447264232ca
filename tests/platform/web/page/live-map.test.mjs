// The live map's content kept by key: what a render does to the layers already on the map.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decodePoints, latlng, planLayers } from '../../../../src/platform/web/page/live-map.js';

/** A layer spec as the page reads it from a render. */
function layer(key, kind, fields = {}) {
  const s = { key, kind, color: '', width: 5, at: null, heading: undefined, title: '', icon: '', points: [], ...fields };
  return { ...s, sig: JSON.stringify(s) };
}

test('points are read from "lat,lng" and anything else is none', () => {
  const cases = [['52.5,13.4', [52.5, 13.4]], ['-33.9, 151.2', [-33.9, 151.2]], ['1,2,3', [1, 2]],
                 ['', null], [undefined, null], ['52.5', null], ['a,b', null], ['NaN,1', null], ['Infinity,1', null]];
  for (const [text, want] of cases) assert.deepEqual(latlng(text), want, String(text));
});

test('a line is read from its encoded polyline, up to where the text breaks off', () => {
  const cases = [
    ['_shqeA~fhugF_ibE?', [[37, -122], [37.1, -122]]],
    ['A?@@~fdtjDaoiivI_oiivI~~ssmT', [[0.000001, 0], [0, -0.000001], [-90, 180], [90, -180]]],
    ['', []], [undefined, []],
    ['_shqeA~fhugF_ibE', [[37, -122]]],  // the last point's longitude is missing
    ['_shqeA~fhugF_ibE?\u0010??', [[37, -122], [37.1, -122]]],  // a character below the code's range
    ['_'.repeat(40), []],  // a number that never ends
  ];
  for (const [text, want] of cases) assert.deepEqual(decodePoints(text), want, String(text));
});

test('a render with the same keys in order keeps, moves or replaces each layer', () => {
  const route = layer('route', 'polyline', { points: [[1, 1], [2, 2]] });
  const pin = layer('pin', 'marker', { at: [1, 1], title: 'Home' });
  const dot = layer('me', 'userLocation', { at: [1, 1], heading: '90' });
  const held = [route, pin, dot];
  const first = planLayers([], null, held);
  assert.equal(first.rebuild, true);
  const order = first.order;
  assert.equal(order, 'route|pin|me');

  const cases = [
    { name: 'nothing changed', next: [route, pin, dot], want: ['keep', 'keep', 'keep'] },
    { name: 'the dot moved', next: [route, pin, layer('me', 'userLocation', { at: [1.5, 1], heading: '90' })],
      want: ['keep', 'keep', 'move'] },
    { name: 'the dot turned', next: [route, pin, layer('me', 'userLocation', { at: [1, 1], heading: '180' })],
      want: ['keep', 'keep', 'replace'] },
    { name: 'the dot lost its place', next: [route, pin, layer('me', 'userLocation', { heading: '90' })],
      want: ['keep', 'keep', 'replace'] },
    { name: 'the route changed', next: [layer('route', 'polyline', { points: [[1, 1], [3, 3]] }), pin, dot],
      want: ['replace', 'keep', 'keep'] },
    { name: 'the pin moved', next: [route, layer('pin', 'marker', { at: [2, 2], title: 'Home' }), dot],
      want: ['keep', 'replace', 'keep'] },
  ];
  for (const c of cases) {
    const plan = planLayers(held, order, c.next);
    assert.equal(plan.rebuild, false, c.name);
    assert.deepEqual(plan.actions, c.want, c.name);
  }
});

test('a render whose keys differ in order or number makes the layers anew', () => {
  const a = layer('a', 'marker', { at: [1, 1] }), b = layer('b', 'marker', { at: [2, 2] });
  const order = planLayers([], null, [a, b]).order;
  for (const next of [[b, a], [a], [a, b, layer('c', 'marker', { at: [3, 3] })], []]) {
    const plan = planLayers([a, b], order, next);
    assert.equal(plan.rebuild, true, next.map((s) => s.key).join('|'));
    assert.equal(plan.order, next.map((s) => s.key).join('|'));
  }
});
