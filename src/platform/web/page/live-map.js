// Live maps, drawn with Leaflet when the page has it: the camera as the app sets it (a centre
// and the metres the map's height spans), following the user's dot, fitting all content, the
// person's pans and zooms sent back, taps with the point a finger's width to the right, and
// the content's layers kept by key so a render moves only what changed.
import { send } from './channel.js';
import { largeText } from './texts.js';

/** @typedef {import('leaflet').Map} LeafletMap */
/** @typedef {import('leaflet').Layer & { setLatLng?: (at: [number, number]) => unknown }} Layer */
/**
 * One layer of the map's content as the render writes it (a `.lmap-layer` element).
 * @typedef {{ key: string, kind: string, sig: string, color: string, width: number,
 *             at: [number, number] | null, heading: string | undefined, title: string, icon: string,
 *             big: string | undefined, points: [number, number][] }} LayerSpec
 */
/** @typedef {{ spec: LayerSpec, layer: Layer | null }} HeldLayer */
/**
 * A live map's state, kept on its host element as `lmap`.
 * @typedef {{ map: LeafletMap, layers: HeldLayer[], order: string | null, tiles: string | null,
 *             tileLayer: import('leaflet').TileLayer | null, camera: string | null, follow: string | null,
 *             personMoving: boolean, sent: [number, number] | null, resized: ResizeObserver | null,
 *             released: (() => void) | null }} MapState
 */

/**
 * "lat,lng" as a point, or null when it is not one.
 * @param {string | undefined} text
 * @returns {[number, number] | null}
 */
export function latlng(text) {
  const p = (text || '').split(',').map(parseFloat);
  return p.length >= 2 && isFinite(p[0]) && isFinite(p[1]) ? [p[0], p[1]] : null;
}

/**
 * The points of a line as the app sends them: an encoded polyline of precision 6 (each point
 * the difference from the one before, in millionths of a degree, zigzag-coded in five-bit
 * groups written from character 63 up). A text that breaks off ends the line there.
 * @param {string | undefined} text
 * @returns {[number, number][]}
 */
export function decodePoints(text) {
  /** @type {[number, number][]} */
  const points = [];
  if (!text) return points;
  let i = 0, lat = 0, lng = 0;
  const next = () => {
    for (let value = 0, scale = 1; i < text.length && scale <= 2 ** 35; scale *= 32) {
      const b = text.charCodeAt(i++) - 63;
      if (b < 0 || b > 63) return null;
      value += (b & 0x1f) * scale;
      if (b < 0x20) return value % 2 ? -(value + 1) / 2 : value / 2;
    }
    return null;
  };
  while (i < text.length) {
    const dLat = next(), dLng = next();
    if (dLat === null || dLng === null) break;
    lat += dLat;
    lng += dLng;
    points.push([lat / 1e6, lng / 1e6]);
  }
  return points;
}

// The lines read last, by their text: a route drawn twice (its casing, then its line) is read
// once, and so is a line whose layer changed only its colour.
/** @type {Map<string, [number, number][]>} */
const readLines = new Map();
/** @param {string} text */
function linePoints(text) {
  let points = readLines.get(text);
  if (!points) {
    points = decodePoints(text);
    readLines.set(text, points);
    for (const old of readLines.keys()) if (readLines.size > 4) readLines.delete(old);
  }
  return points;
}

/**
 * What a render does to the layers held: when the keys in order are those held, each layer is
 * kept (unchanged), moved (the user's dot gone elsewhere with the same heading) or replaced;
 * else all are made anew.
 * @param {readonly LayerSpec[]} held the specs of the layers on the map, in order
 * @param {string | null} heldOrder their keys in order, as this returned for them
 * @param {readonly LayerSpec[]} specs the render's
 * @returns {{ order: string, rebuild: boolean, actions: ('keep' | 'move' | 'replace')[] }}
 */
export function planLayers(held, heldOrder, specs) {
  const order = specs.map((s) => s.key).join('|');
  if (order !== heldOrder || held.length !== specs.length) return { order, rebuild: true, actions: [] };
  const actions = specs.map((s, i) => {
    const was = held[i];
    if (was.sig === s.sig) return 'keep';
    if (s.kind === 'userLocation' && was.kind === 'userLocation' && was.heading === s.heading && s.at) return 'move';
    return 'replace';
  });
  return { order, rebuild: false, actions };
}

/** @type {HTMLSpanElement | null} */
let colourProbe = null;
/** @param {string} css a CSS colour as the render writes it (a variable, say) */
function colour(css) {
  if (!css) return '#8E8E93';
  if (!colourProbe) {
    colourProbe = document.createElement('span');
    colourProbe.style.display = 'none';
    document.body.appendChild(colourProbe);
  }
  colourProbe.style.color = '';
  colourProbe.style.color = css;
  return getComputedStyle(colourProbe).color;
}

/**
 * @param {LeafletMap} map
 * @param {number} lat
 * @param {number} metres
 */
function zoomFor(map, lat, metres) {
  const h = map.getSize().y || 600;
  return Math.max(1, Math.min(19, Math.log2(156543.03392 * Math.cos(lat * Math.PI / 180) * h / Math.max(metres, 1))));
}

/** @param {LeafletMap} map */
function metresFor(map) {
  const c = map.getCenter();
  return 156543.03392 * Math.cos(c.lat * Math.PI / 180) / Math.pow(2, map.getZoom()) * (map.getSize().y || 600);
}

// A long line's points come apart from the HTML, as a large text named by the layer.
/**
 * @param {HTMLElement} el
 * @returns {LayerSpec}
 */
function spec(el) {
  const d = el.dataset;
  const points = d.pointsBig ? largeText(d.pointsBig) : d.points;
  return { key: d.key || '', kind: d.kind || '', sig: el.outerHTML, color: d.color || '', width: parseFloat(d.width || '') || 5,
           at: latlng(d.at), heading: d.heading, title: d.title || '', icon: el.innerHTML, big: d.pointsBig,
           points: points ? linePoints(points) : [] };
}

/**
 * A line's points as Leaflet draws them, shared by every layer that draws the line (a route's
 * casing and the line over it): its points as Leaflet's own and their box, made once; the points
 * projected at the map's scale 1, made once; at the zoom drawn, in the map's layer pixels; and
 * the parts of the line in the renderer's bounds, thinned to half a pixel.
 * @typedef {{ latlngs: import('leaflet').LatLng[], box: import('leaflet').LatLngBounds,
 *             unit: Float64Array | null,
 *             drawn: { zoom: number, x: number, y: number, xy: Float64Array } | null,
 *             clipped: { drawn: object, bounds: string, parts: import('leaflet').Point[][] } | null }} Line
 */
/** @type {WeakMap<[number, number][], Line>} */
const lines = new WeakMap();
/**
 * @param {typeof import('leaflet')} L
 * @param {[number, number][]} points
 * @returns {Line}
 */
function lineOf(L, points) {
  let line = lines.get(points);
  if (!line) {
    let south = Infinity, west = Infinity, north = -Infinity, east = -Infinity;
    const latlngs = points.map(([lat, lng]) => {
      south = Math.min(south, lat);
      north = Math.max(north, lat);
      west = Math.min(west, lng);
      east = Math.max(east, lng);
      return L.latLng(lat, lng);
    });
    const box = points.length ? L.latLngBounds([south, west], [north, east]) : L.latLngBounds([]);
    line = { latlngs, box, unit: null, drawn: null, clipped: null };
    lines.set(points, line);
  }
  return line;
}

/**
 * Leaflet's polyline for a shared line. Leaflet projects and clips every point of a line for
 * each layer that draws it, making objects for each; a route of 24,000 points drawn twice made
 * 150,000 of them and took tens of milliseconds. This one projects a line once per zoom for all
 * its layers, as Leaflet does (the point at scale 1, times the zoom's scale, rounded, less the
 * pixel origin), clips it to the renderer's bounds as Leaflet does, and makes objects only for
 * the points half a pixel or more apart; Leaflet then simplifies the parts as it does its own.
 * @param {typeof import('leaflet')} L
 */
function sharedLineClass(L) {
  const Polyline = /** @type {any} */ (L.Polyline);
  return Polyline.extend({
    /**
     * @param {Line} line
     * @param {import('leaflet').PolylineOptions} options
     */
    initialize(line, options) {
      this._line = line;
      Polyline.prototype.initialize.call(this, [], options);
    },
    _setLatLngs() {
      this._latlngs = this._line.latlngs;
      this._bounds = L.latLngBounds(this._line.box.getSouthWest(), this._line.box.getNorthEast());
    },
    _project() {
      /** @type {Line} */
      const line = this._line;
      const map = this._map, crs = map.options.crs, n = line.latlngs.length;
      if (!line.unit) {
        line.unit = new Float64Array(2 * n);
        for (let i = 0; i < n; i++) {
          const p = crs.transformation.transform(crs.projection.project(line.latlngs[i]), 1);
          line.unit[2 * i] = p.x;
          line.unit[2 * i + 1] = p.y;
        }
      }
      const zoom = map.getZoom(), origin = map.getPixelOrigin();
      if (!line.drawn || line.drawn.zoom !== zoom || line.drawn.x !== origin.x || line.drawn.y !== origin.y) {
        const scale = crs.scale(zoom), xy = new Float64Array(2 * n);
        for (let i = 0; i < 2 * n; i += 2) {
          xy[i] = Math.round(scale * line.unit[i]) - origin.x;
          xy[i + 1] = Math.round(scale * line.unit[i + 1]) - origin.y;
        }
        line.drawn = { zoom, x: origin.x, y: origin.y, xy };
      }
      const xy = line.drawn.xy;
      let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
      for (let i = 0; i < 2 * n; i += 2) {
        minX = Math.min(minX, xy[i]);
        maxX = Math.max(maxX, xy[i]);
        minY = Math.min(minY, xy[i + 1]);
        maxY = Math.max(maxY, xy[i + 1]);
      }
      this._rawPxBounds = n ? L.bounds([minX, minY], [maxX, maxY]) : undefined;
      this._updateBounds();
    },
    _clipPoints() {
      /** @type {Line} */
      const line = this._line;
      const bounds = this._renderer._bounds;
      this._parts = [];
      if (!line.drawn || !this._pxBounds || !this._pxBounds.intersects(bounds)) return;
      const key = `${bounds.min.x},${bounds.min.y},${bounds.max.x},${bounds.max.y}`;
      if (!line.clipped || line.clipped.drawn !== line.drawn || line.clipped.bounds !== key) {
        line.clipped = { drawn: line.drawn, bounds: key, parts: clipLine(L, line.drawn.xy, bounds) };
      }
      this._parts = line.clipped.parts.slice();
    },
  });
}

/**
 * The parts of a line (`xy`: x, y, x, y...) inside `bounds`, as Leaflet's polyline clips its
 * points, leaving out a point less than half a pixel from the one kept before it.
 * @param {typeof import('leaflet')} L
 * @param {Float64Array} xy
 * @param {import('leaflet').Bounds} bounds
 * @returns {import('leaflet').Point[][]}
 */
function clipLine(L, xy, bounds) {
  const min = /** @type {import('leaflet').Point} */ (bounds.min), max = /** @type {import('leaflet').Point} */ (bounds.max);
  /** @param {number} x @param {number} y */
  const code = (x, y) => (x < min.x ? 1 : x > max.x ? 2 : 0) | (y < min.y ? 4 : y > max.y ? 8 : 0);
  /** @type {import('leaflet').Point[][]} */
  const parts = [];
  /** @type {import('leaflet').Point[] | null} */
  let part = null;
  // A part's last point is kept however near the one before, as Leaflet's simplification keeps it.
  /** @param {import('leaflet').Point} p @param {boolean} last */
  const add = (p, last) => {
    if (!part) parts.push(part = [p]);
    else {
      const before = part[part.length - 1], dx = p.x - before.x, dy = p.y - before.y;
      if (last || dx * dx + dy * dy >= 0.25) part.push(p);
    }
  };
  const count = xy.length / 2;
  for (let j = 0; j + 1 < count; j++) {
    const ax = xy[2 * j], ay = xy[2 * j + 1], bx = xy[2 * j + 2], by = xy[2 * j + 3];
    const a = code(ax, ay), b = code(bx, by);
    if (a & b) {  // both on the same outer side
      part = null;
      continue;
    }
    if (!(a | b)) {  // both inside: no clipping
      add(L.point(ax, ay), false);
      if (j + 2 === count) add(L.point(bx, by), true);
      continue;
    }
    const segment = L.LineUtil.clipSegment(L.point(ax, ay), L.point(bx, by), bounds, false, true);
    if (!segment) {
      part = null;
      continue;
    }
    add(segment[0], false);
    // The part ends where the segment leaves the bounds, or at the line's end.
    if (b || j + 2 === count) {
      add(segment[1], true);
      part = null;
    }
  }
  return parts;
}

/** @type {any} */
let sharedLine = null;

/**
 * @param {typeof import('leaflet')} L
 * @param {LayerSpec} s
 * @returns {Layer | null}
 */
function makeLayer(L, s) {
  if (s.kind === 'polyline') {
    sharedLine ??= sharedLineClass(L);
    return new sharedLine(lineOf(L, s.points), { color: colour(s.color), weight: s.width, opacity: 1, lineCap: 'round', lineJoin: 'round', interactive: false });
  }
  if (!s.at) return null;
  if (s.kind === 'userLocation') {
    const arrow = s.heading !== undefined ? `<span class="lmap-heading" style="transform:rotate(${parseFloat(s.heading)}deg)"></span>` : '';
    return L.marker(s.at, { icon: L.divIcon({ className: 'lmap-user', html: `${arrow}<span class="lmap-dot"></span>`, iconSize: [22, 22] }),
                            interactive: false, keyboard: false, zIndexOffset: 1000 });
  }
  return L.marker(s.at, { title: s.title, keyboard: false, interactive: false,
                          icon: L.divIcon({ className: 'lmap-marker', html: `<span class="lmap-pin" style="background:${colour(s.color)}">${s.icon}</span>`, iconSize: [30, 30], iconAnchor: [15, 30] }) });
}

/**
 * @param {typeof import('leaflet')} L
 * @param {HTMLElement} host
 * @param {MapState} state
 * @param {Element} to the host as the render writes it
 */
function apply(L, host, state, to) {
  const map = state.map;
  /** @type {HTMLElement[]} */
  const elements = Array.from(to.querySelectorAll('.lmap-layer'));
  // A layer whose markup is the same is the same layer: its points are not read again.
  const specs = elements.map((el, i) => {
    const held = state.layers[i];
    return held && held.spec.sig === el.outerHTML ? held.spec : spec(el);
  });
  const plan = planLayers(state.layers.map((l) => l.spec), state.order, specs);
  // The layers made anew are added once the camera is set: a line added before a change of
  // zoom is drawn again at the new one, a long route's tens of thousands of points each time.
  /** @type {HeldLayer[]} */
  const adding = [];
  if (plan.rebuild) {
    for (const l of state.layers) if (l.layer) map.removeLayer(l.layer);
    state.layers = specs.map((s) => ({ spec: s, layer: null }));
    adding.push(...state.layers);
    state.order = plan.order;
  } else {
    plan.actions.forEach((action, i) => {
      const held = state.layers[i], s = specs[i];
      if (action === 'keep') return;
      if (action === 'move' && held.layer && held.layer.setLatLng && s.at) held.layer.setLatLng(s.at);
      else {
        if (held.layer) map.removeLayer(held.layer);
        held.layer = null;
        adding.push(held);
      }
      held.spec = s;
    });
  }
  const tiles = to.getAttribute('data-tiles') || '';
  if (tiles !== state.tiles) {
    if (state.tileLayer) map.removeLayer(state.tileLayer);
    state.tileLayer = tiles ? L.tileLayer(tiles, { maxZoom: 19 }).addTo(map) : null;
    state.tiles = tiles;
  }
  const camera = to.getAttribute('data-camera') || '', follow = to.getAttribute('data-follow') || '';
  const userAt = state.layers.map((l) => (l.spec.kind === 'userLocation' ? l.spec.at : null)).find((at) => at !== null) || null;
  const followChanged = follow !== state.follow;
  const moved = camera !== state.camera || followChanged;
  state.camera = camera;
  state.follow = follow;
  const c = camera.split(',').map(parseFloat);
  // A camera the app sets wins over the person's glide still under way (a flick's inertia):
  // stopping it ends that move, which is then the app's, not one to send back.
  const takeCamera = () => { state.personMoving = false; map.stop(); };
  if ((follow === 'userLocation' || follow === 'userHeading') && userAt) {
    // Following, the camera moves with each fix: that is no camera set against the person, whose
    // drag or glide under way goes on and, once it ends, stops the following.
    if (!state.personMoving || followChanged) {
      if (moved) { takeCamera(); map.setView(userAt, zoomFor(map, userAt[0], c[2]), { animate: false }); }
      else map.panTo(userAt, { animate: true });
    }
  } else if (follow === 'automatic' || (follow !== 'none' && !userAt)) {
    if (moved) {
      takeCamera();
      // The box of every point (a long route's tens of thousands among them), and how many.
      let count = 0, south = Infinity, west = Infinity, north = -Infinity, east = -Infinity;
      /** @param {[number, number]} p */
      const take = ([lat, lng]) => {
        count++;
        south = Math.min(south, lat);
        north = Math.max(north, lat);
        west = Math.min(west, lng);
        east = Math.max(east, lng);
      };
      for (const l of state.layers) {
        if (l.spec.at) take(l.spec.at);
        for (const p of l.spec.points) take(p);
      }
      if (count > 1) map.fitBounds([[south, west], [north, east]], { padding: [28, 28], animate: false });
      else if (count === 1) map.setView([south, west], 15, { animate: false });
      else map.setView([20, 0], 2, { animate: false });
    }
  } else if (moved && isFinite(c[0]) && isFinite(c[1])) {
    const sent = state.sent;
    // A camera the person's own move produced comes back rounded: leave the map where it is.
    if (!(sent && Math.abs(sent[0] - c[0]) < 1e-5 && Math.abs(sent[1] - c[1]) < 1e-5)) {
      takeCamera();
      map.setView([c[0], c[1]], zoomFor(map, c[0], c[2]), { animate: false });
    }
  }
  for (const held of adding) {
    held.layer = makeLayer(L, held.spec);
    if (held.layer) held.layer.addTo(map);
  }
  for (const a of ['data-camera', 'data-follow', 'data-tiles']) host.setAttribute(a, to.getAttribute(a) || '');
}

/**
 * @param {typeof import('leaflet')} L
 * @param {HTMLElement} host
 */
function create(L, host) {
  // Leaflet's own elements replace the layer specs; the specs live in the state.
  const template = /** @type {HTMLElement} */ (host.cloneNode(true));
  host.innerHTML = '';
  const still = host.hasAttribute('data-still');
  const map = L.map(host, { zoomControl: false, attributionControl: false, zoomSnap: 0, zoomDelta: 0.5,
                            inertia: true, fadeAnimation: false, dragging: !still, touchZoom: !still,
                            scrollWheelZoom: !still, doubleClickZoom: !still, boxZoom: !still, keyboard: !still });
  /** @type {MapState} */
  const state = { map, layers: [], order: null, tiles: null, tileLayer: null, camera: null, follow: null, personMoving: false, sent: null,
                  resized: null, released: null };
  host.lmap = state;
  // The lines and circles drawn on the map (a route, an accuracy) are decoration to a screen
  // reader, which reads the map's name and its pins.
  map.getPane('overlayPane')?.setAttribute('aria-hidden', 'true');
  map.setView([0, 0], 2);
  // A move is the person's when it starts while a finger or button is down on the map or
  // right after a wheel turn there; a tap moves nothing and marks nothing.
  let pointerDown = false, wheelAt = 0;
  host.addEventListener('pointerdown', () => { pointerDown = true; });
  const released = () => { pointerDown = false; };
  for (const t of ['pointerup', 'pointercancel']) window.addEventListener(t, released, true);
  state.released = released;
  host.addEventListener('wheel', () => { wheelAt = Date.now(); }, { passive: true });
  map.on('movestart zoomstart', () => { if (pointerDown || Date.now() - wheelAt < 500) state.personMoving = true; });
  map.on('moveend', () => {
    if (!state.personMoving) return;
    state.personMoving = false;
    const centre = map.getCenter();
    state.sent = [centre.lat, centre.lng];
    send({ type: 'event', id: host.getAttribute('data-id'), kind: 'mapMoved', number: centre.lat, number2: centre.lng, number3: metresFor(map) });
  });
  map.on('click', (e) => {
    if (!host.hasAttribute('data-taps')) return;
    const tap = /** @type {import('leaflet').LeafletMouseEvent} */ (e);
    const edge = map.containerPointToLatLng(tap.containerPoint.add([22, 0]));
    send({ type: 'event', id: host.getAttribute('data-id'), kind: 'mapTap', number: tap.latlng.lat, number2: tap.latlng.lng, number3: edge.lng, text: 'edge' });
  });
  state.resized = new ResizeObserver(() => { map.invalidateSize(false); });
  state.resized.observe(host);
  apply(L, host, state, template);
}

/**
 * Draws the maps of the window not drawn yet.
 * @param {Element} win
 */
export function startMaps(win) {
  const L = window.L;
  if (!L) return;
  for (const host of win.querySelectorAll('.lmap')) {
    if (host instanceof HTMLElement && !host.lmap) create(L, host);
  }
}

/** @param {Element} el */
export function isLiveMap(el) {
  return el.lmap !== undefined;
}

/**
 * A live map keeps its element (and Leaflet's inside it); only what changed is applied.
 * @param {HTMLElement} host
 * @param {Element} to the host as the render writes it
 */
export function updateMap(host, to) {
  const state = host.lmap;
  if (state && window.L) apply(window.L, host, state, to);
}

/**
 * A map whose element left the window lets go of everything that would keep it (and its tiles)
 * alive: Leaflet's handlers and layers, its size observer and the window's listeners.
 * @param {Node} node
 */
export function discardMap(node) {
  if (!(node instanceof Element)) return;
  const state = node.lmap;
  if (!state) return;
  delete node.lmap;
  state.resized?.disconnect();
  const released = state.released;
  if (released) for (const t of ['pointerup', 'pointercancel']) window.removeEventListener(t, released, true);
  state.map.remove();
}
