(function () {
  'use strict';
  var win = document.getElementById('window');
  var page = document.body.getAttribute('data-page') || '/';
  var socket = null, queue = [], frames = {}, frameQueue = {};
  // The window's HTML as last rendered and its number: edits arrive against it.
  var shown = null, seq = 0, resyncing = false, retry = 250;
  // The token the starter kept for this tab; none when the page was opened without it.
  function token() {
    if (window.__larkspireToken) return window.__larkspireToken;
    try { return sessionStorage.getItem('larkspire-token') || ''; } catch (e) { return ''; }
  }
  function send(msg) {
    var text = JSON.stringify(msg);
    if (socket && socket.readyState === 1) socket.send(text); else queue.push(text);
  }
  function sendEvent(el, kind, extra) {
    var msg = { type: 'event', id: el.getAttribute('data-id'), kind: kind };
    if (extra) for (var k in extra) msg[k] = extra[k];
    send(msg);
  }
  // Live maps, drawn with Leaflet when the page has it: the camera as the app sets it (a centre
  // and the metres the map's height spans), following the user's dot, fitting all content, the
  // person's pans and zooms sent back, taps with the point a finger's width to the right, and
  // the content's layers kept by key so a render moves only what changed.
  var liveMaps = (function () {
    var colourProbe = null;
    function colour(css) {
      if (!css) return '#8E8E93';
      if (!colourProbe) { colourProbe = document.createElement('span'); colourProbe.style.display = 'none'; document.body.appendChild(colourProbe); }
      colourProbe.style.color = ''; colourProbe.style.color = css;
      return getComputedStyle(colourProbe).color;
    }
    function latlng(text) { var p = (text || '').split(',').map(parseFloat); return p.length >= 2 && isFinite(p[0]) && isFinite(p[1]) ? [p[0], p[1]] : null; }
    function zoomFor(map, lat, metres) {
      var h = map.getSize().y || 600;
      return Math.max(1, Math.min(19, Math.log2(156543.03392 * Math.cos(lat * Math.PI / 180) * h / Math.max(metres, 1))));
    }
    function metresFor(map) {
      var c = map.getCenter();
      return 156543.03392 * Math.cos(c.lat * Math.PI / 180) / Math.pow(2, map.getZoom()) * (map.getSize().y || 600);
    }
    // A long line's points come apart from the HTML, as a large text named by the layer.
    function spec(el) {
      var d = el.dataset, points = d.pointsBig ? largeTexts[d.pointsBig] : d.points;
      return { key: d.key, kind: d.kind, sig: el.outerHTML, color: d.color, width: parseFloat(d.width) || 5,
               at: latlng(d.at), heading: d.heading, title: d.title || '', icon: el.innerHTML, big: d.pointsBig,
               points: points ? points.split(';').map(latlng).filter(Boolean) : [] };
    }
    function makeLayer(s) {
      if (s.kind === 'polyline') {
        return L.polyline(s.points, { color: colour(s.color), weight: s.width, opacity: 1, lineCap: 'round', lineJoin: 'round', interactive: false });
      }
      if (!s.at) return null;
      if (s.kind === 'userLocation') {
        var arrow = s.heading !== undefined ? '<span class="lmap-heading" style="transform:rotate(' + parseFloat(s.heading) + 'deg)"></span>' : '';
        return L.marker(s.at, { icon: L.divIcon({ className: 'lmap-user', html: arrow + '<span class="lmap-dot"></span>', iconSize: [22, 22] }),
                                interactive: false, keyboard: false, zIndexOffset: 1000 });
      }
      return L.marker(s.at, { title: s.title, keyboard: false, interactive: false,
                              icon: L.divIcon({ className: 'lmap-marker', html: '<span class="lmap-pin" style="background:' + colour(s.color) + '">' + s.icon + '</span>', iconSize: [30, 30], iconAnchor: [15, 30] }) });
    }
    function apply(host, to) {
      var state = host.lmap, map = state.map;
      var layers = to.querySelectorAll('.lmap-layer'), specs = [];
      // A layer whose markup is the same is the same layer: its points are not read again.
      for (var i = 0; i < layers.length; i++) {
        var held = state.layers[i];
        specs.push(held && held.spec.sig === layers[i].outerHTML ? held.spec : spec(layers[i]));
      }
      var order = specs.map(function (s) { return s.key; }).join('|');
      if (order !== state.order) {
        state.layers.forEach(function (l) { if (l.layer) map.removeLayer(l.layer); });
        state.layers = specs.map(function (s) { var layer = makeLayer(s); if (layer) layer.addTo(map); return { spec: s, layer: layer }; });
        state.order = order;
      } else {
        specs.forEach(function (s, i) {
          var held = state.layers[i];
          if (held.spec.sig === s.sig) return;
          if (held.layer && s.kind === 'userLocation' && held.spec.heading === s.heading && s.at) held.layer.setLatLng(s.at);
          else { if (held.layer) map.removeLayer(held.layer); held.layer = makeLayer(s); if (held.layer) held.layer.addTo(map); }
          held.spec = s;
        });
      }
      var tiles = to.getAttribute('data-tiles') || '';
      if (tiles !== state.tiles) {
        if (state.tileLayer) map.removeLayer(state.tileLayer);
        state.tileLayer = tiles ? L.tileLayer(tiles, { maxZoom: 19 }).addTo(map) : null;
        state.tiles = tiles;
      }
      var camera = to.getAttribute('data-camera'), follow = to.getAttribute('data-follow');
      var user = state.layers.filter(function (l) { return l.spec.kind === 'userLocation' && l.spec.at; })[0];
      var moved = camera !== state.camera || follow !== state.follow;
      state.camera = camera; state.follow = follow;
      var c = camera.split(',').map(parseFloat);
      // A camera the app sets wins over the person's glide still under way (a flick's inertia):
      // stopping it ends that move, which is then the app's, not one to send back.
      function takeCamera() { state.personMoving = false; map.stop(); }
      if ((follow === 'userLocation' || follow === 'userHeading') && user) {
        if (moved) { takeCamera(); map.setView(user.spec.at, zoomFor(map, user.spec.at[0], c[2]), { animate: false }); }
        else if (!state.personMoving) map.panTo(user.spec.at, { animate: true });
      } else if (follow === 'automatic' || (follow !== 'none' && !user)) {
        if (moved) {
          takeCamera();
          var all = [];
          state.layers.forEach(function (l) { if (l.spec.at) all.push(l.spec.at); all = all.concat(l.spec.points); });
          if (all.length > 1) map.fitBounds(all, { padding: [28, 28], animate: false });
          else if (all.length === 1) map.setView(all[0], 15, { animate: false });
          else map.setView([20, 0], 2, { animate: false });
        }
      } else if (moved && isFinite(c[0]) && isFinite(c[1])) {
        var sent = state.sent;
        // A camera the person's own move produced comes back rounded: leave the map where it is.
        if (!(sent && Math.abs(sent[0] - c[0]) < 1e-5 && Math.abs(sent[1] - c[1]) < 1e-5)) {
          takeCamera();
          map.setView([c[0], c[1]], zoomFor(map, c[0], c[2]), { animate: false });
        }
      }
      ['data-camera', 'data-follow', 'data-tiles'].forEach(function (a) { host.setAttribute(a, to.getAttribute(a) || ''); });
    }
    function create(host) {
      // Leaflet's own elements replace the layer specs; the specs live in the state.
      var template = host.cloneNode(true);
      host.innerHTML = '';
      var still = host.hasAttribute('data-still');
      var map = L.map(host, { zoomControl: false, attributionControl: false, zoomSnap: 0, zoomDelta: 0.5,
                              inertia: true, fadeAnimation: false, dragging: !still, touchZoom: !still,
                              scrollWheelZoom: !still, doubleClickZoom: !still, boxZoom: !still, keyboard: !still });
      var state = host.lmap = { map: map, layers: [], order: null, tiles: null, camera: null, follow: null, personMoving: false, sent: null };
      map.setView([0, 0], 2);
      // A move is the person's when it starts while a finger or button is down on the map or
      // right after a wheel turn there; a tap moves nothing and marks nothing.
      var pointerDown = false, wheelAt = 0;
      host.addEventListener('pointerdown', function () { pointerDown = true; });
      ['pointerup', 'pointercancel'].forEach(function (t) { window.addEventListener(t, function () { pointerDown = false; }, true); });
      host.addEventListener('wheel', function () { wheelAt = Date.now(); }, { passive: true });
      map.on('movestart zoomstart', function () { if (pointerDown || Date.now() - wheelAt < 500) state.personMoving = true; });
      map.on('moveend', function () {
        if (!state.personMoving) return;
        state.personMoving = false;
        var centre = map.getCenter();
        state.sent = [centre.lat, centre.lng];
        send({ type: 'event', id: host.getAttribute('data-id'), kind: 'mapMoved', number: centre.lat, number2: centre.lng, number3: metresFor(map) });
      });
      map.on('click', function (e) {
        if (!host.hasAttribute('data-taps')) return;
        var edge = map.containerPointToLatLng(e.containerPoint.add([22, 0]));
        send({ type: 'event', id: host.getAttribute('data-id'), kind: 'mapTap', number: e.latlng.lat, number2: e.latlng.lng, number3: edge.lng, text: 'edge' });
      });
      new ResizeObserver(function () { map.invalidateSize(false); }).observe(host);
      apply(host, template);
    }
    return {
      start: function () {
        if (!window.L) return;
        Array.prototype.forEach.call(win.querySelectorAll('.lmap'), function (host) { if (!host.lmap) create(host); });
      },
      update: function (host, to) { if (window.L) apply(host, to); }
    };
  })();
  function render(html) {
    var next = document.createElement('main');
    next.id = 'window';
    next.innerHTML = html;
    var focusMoves = [];
    var typing = typingState();
    morphdom(win, next, {
      onBeforeElUpdated: function (from, to) {
        // A field whose focus binding the app changed takes or gives up the focus.
        if (from.hasAttribute && from.hasAttribute('data-focus') &&
            from.getAttribute('data-focused') !== to.getAttribute('data-focused')) {
          focusMoves.push([from, to.getAttribute('data-focused') === '1']);
        }
        if (usedControl(from)) {
          // What the person is typing, holding or sliding wins over an older echo of it.
          if (from.type === 'checkbox' || from.type === 'radio') to.checked = from.checked;
          else to.value = from.value;
        }
        if (from.tagName === 'DETAILS' && from.open) to.setAttribute('open', '');
        if (from.classList && to.classList.contains('has-swipe')) {
          ['swiped', 'swiped-leading'].forEach(function (c) { if (from.classList.contains(c)) to.classList.add(c); });
        }
        if (from.classList && from.classList.contains('ctx-menu') && from.open) to.setAttribute('style', from.getAttribute('style') || '');
        if (from.tagName === 'IFRAME' && from.getAttribute('src') === to.getAttribute('src')) return false;
        // A large text already shown under the same digest stays as it is.
        if (to.hasAttribute('data-big') && from.getAttribute('data-big-shown') === to.getAttribute('data-big')) return false;
        // A live map keeps its element (and Leaflet's inside it); only what changed is applied.
        if (from.classList && from.classList.contains('lmap') && from.lmap) { liveMaps.update(from, to); return false; }
        return true;
      },
      onNodeDiscarded: function (node) { if (node.lmap) node.lmap.remove(); }
    });
    focusMoves.forEach(function (m) {
      if (m[1] && document.activeElement !== m[0]) m[0].focus();
      else if (!m[1] && document.activeElement === m[0]) m[0].blur();
    });
    keepTyping(typing, focusMoves);
    liveMaps.start();
    fillTexts();
    fitViews();
    fitTexts();
    syncFrames();
    syncMedia();
    syncScroll();
  }
  // Large texts come apart from the HTML, named by digest; the page keeps those its window
  // names, as the app counts them, and fills each element once per digest.
  var largeTexts = {};
  function fillTexts() {
    var used = {};
    win.querySelectorAll('[data-big]').forEach(function (el) {
      var digest = el.getAttribute('data-big');
      used[digest] = true;
      if (el.getAttribute('data-big-shown') === digest || largeTexts[digest] === undefined) return;
      el.textContent = largeTexts[digest];
      el.setAttribute('data-big-shown', digest);
    });
    win.querySelectorAll('.lmap').forEach(function (map) {
      if (map.lmap) map.lmap.layers.forEach(function (l) { if (l.spec.big) used[l.spec.big] = true; });
    });
    for (var key in largeTexts) if (!used[key]) delete largeTexts[key];
  }
  // Scroll readers' requests, each applied once (the host numbers them), then the geometry of
  // the scroll views that read it, sent when it changed.
  var scrollServed = {}, geometrySent = {};
  function syncScroll() {
    win.querySelectorAll('[data-scroll-target]').forEach(function (r) {
      var key = r.getAttribute('data-id'), serial = r.getAttribute('data-scroll-serial');
      if (scrollServed[key] === serial) return;
      scrollServed[key] = serial;
      var target = r.querySelector('[data-ax="' + CSS.escape(r.getAttribute('data-scroll-target')) + '"]');
      var anchor = r.getAttribute('data-scroll-anchor');
      if (target) target.scrollIntoView({ block: anchor === 'bottom' ? 'end' : anchor === 'top' ? 'start' : anchor === 'center' ? 'center' : 'nearest' });
    });
    win.querySelectorAll('.scroll[data-geometry]').forEach(reportGeometry);
    win.querySelectorAll('.lazy').forEach(reportRows);
    win.querySelectorAll('.lazy-grid').forEach(reportGridRows);
  }
  function reportGeometry(el) {
    var g = [Math.round(el.scrollTop), Math.round(el.clientHeight), Math.round(el.scrollHeight)];
    var key = el.getAttribute('data-id'), text = g.join(',');
    if (geometrySent[key] === text) return;
    geometrySent[key] = text;
    sendEvent(el, 'scroll', { number: g[0], number2: g[1], number3: g[2] });
  }
  // A lazy stack's visible rows, first and last: the rows under the top and the bottom of its
  // scroll view's visible area; in a space, the rows not built that it stands for, at the
  // stack's step (estimated height and spacing).
  function reportRows(el) {
    var scroller = el.closest('.scroll'), count = +el.getAttribute('data-count');
    if (!scroller || !count) return;
    var begin = +el.getAttribute('data-begin'), step = +el.getAttribute('data-step') || 1;
    var box = el.getBoundingClientRect(), view = scroller.getBoundingClientRect();
    var rows = el.querySelectorAll(':scope > .lazy-row');
    var top = 0, bottom = 0;
    if (rows.length) {
      top = rows[0].getBoundingClientRect().top - box.top;
      bottom = rows[rows.length - 1].getBoundingClientRect().bottom - box.top;
    }
    function rowAt(y) {
      var i;
      if (!rows.length) i = Math.floor(y / step);
      else if (y < top) i = Math.min(begin - 1, Math.floor(y / step));
      else if (y >= bottom) i = begin + rows.length + Math.floor((y - bottom) / step);
      else {
        var lo = 0, hi = rows.length - 1;
        while (lo < hi) {
          var mid = (lo + hi + 1) >> 1;
          if (rows[mid].getBoundingClientRect().top - box.top <= y) lo = mid; else hi = mid - 1;
        }
        i = begin + lo;
      }
      return Math.max(0, Math.min(count - 1, i));
    }
    var y = view.top + scroller.clientTop - box.top;
    var g = [rowAt(Math.max(0, y)), rowAt(Math.max(0, y + scroller.clientHeight - 1))];
    var key = el.getAttribute('data-id'), text = g.join(',');
    if (geometrySent[key] === text) return;
    geometrySent[key] = text;
    sendEvent(el, 'scroll', { number: g[0], number2: g[1] });
  }
  // A lazy grid's columns (as the page lays them out), the height of a row with the spacing
  // after it (measured on the cells built) and the rows under the top and the bottom of what
  // its nearest scrolling ancestor (or the window) shows.
  function reportGridRows(el) {
    var count = +el.getAttribute('data-count');
    if (!count) return;
    var style = getComputedStyle(el);
    var columns = Math.max(1, style.gridTemplateColumns.split(' ').filter(Boolean).length);
    var top = Infinity, bottom = -Infinity, built = 0;
    for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains('lazy-space')) continue;
      built++;
      // A cell with a context menu is a wrapper without a box of its own.
      var box = (c.classList.contains('ctx') ? c.firstElementChild : c) || c;
      var r = box.getBoundingClientRect();
      top = Math.min(top, r.top);
      bottom = Math.max(bottom, r.bottom);
    }
    if (!built || !(bottom > top)) return;
    var step = (bottom - top + (parseFloat(style.rowGap) || 0)) / Math.ceil(built / columns);
    var view = { top: 0, bottom: window.innerHeight };
    for (var a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      var o = getComputedStyle(a).overflowY;
      if (o === 'auto' || o === 'scroll') { view = a.getBoundingClientRect(); break; }
    }
    var origin = el.getBoundingClientRect().top, rows = Math.ceil(count / columns);
    function rowAt(y) { return Math.max(0, Math.min(rows - 1, Math.floor((y - origin) / step))); }
    var g = [rowAt(view.top), rowAt(view.bottom - 1), Math.round(step * 10) / 10, columns];
    var key = el.getAttribute('data-id'), text = g.join(',');
    if (geometrySent[key] === text) return;
    geometrySent[key] = text;
    sendEvent(el, 'scroll', { number: g[0], number2: g[1], number3: g[2], index: g[3] });
  }
  // A grid that moved into place (a sheet rising, a screen sliding in) reports where it ended.
  ['animationend', 'transitionend'].forEach(function (type) {
    document.addEventListener(type, function () { win.querySelectorAll('.lazy-grid').forEach(reportGridRows); }, true);
  });
  var geometryQueued = null;
  document.addEventListener('scroll', function (e) {
    var el = e.target;
    if (!el.matches || geometryQueued) return;
    var reports = el.matches('.scroll[data-geometry]'), lazy = el.matches('.scroll') && el.querySelector('.lazy');
    var grids = el.querySelector('.lazy-grid');
    if (!reports && !lazy && !grids) return;
    geometryQueued = setTimeout(function () {
      geometryQueued = null;
      if (reports) reportGeometry(el);
      if (lazy) el.querySelectorAll('.lazy').forEach(reportRows);
      if (grids) el.querySelectorAll('.lazy-grid').forEach(reportGridRows);
    }, 100);
  }, true);
  // A media player's video follows the player; what the person does with its controls (and
  // its end, and a refused start) goes back to the player.
  function syncMedia() {
    win.querySelectorAll('video[data-playing]').forEach(function (v) {
      var want = v.getAttribute('data-playing') === '1';
      if (want && v.paused) {
        var started = v.play();
        if (started && started.catch) started.catch(function () { reportMedia(v); });
      } else if (!want && !v.paused) {
        v.pause();
      }
    });
  }
  function reportMedia(v) {
    var playing = !v.paused && !v.ended;
    if ((v.getAttribute('data-playing') === '1') !== playing) sendEvent(v, 'setText', { text: playing ? 'playing' : 'paused' });
  }
  ['play', 'pause', 'ended'].forEach(function (type) {
    document.addEventListener(type, function (e) {
      if (e.target.matches && e.target.matches('video[data-playing]')) reportMedia(e.target);
    }, true);
  });
  // Rebuilds the window's text from the last one: [from, length] copies a range of it (UTF-16
  // units), a string is new text.
  function edited(last, ops) {
    var parts = new Array(ops.length);
    for (var i = 0; i < ops.length; i++) {
      var op = ops[i];
      parts[i] = typeof op === 'string' ? op : last.slice(op[0], op[0] + op[1]);
    }
    return parts.join('');
  }
  function received(msg) {
    if (msg.type === 'render') {
      shown = msg.html;
      resyncing = false;
      // A whole window may come from a host that has heard nothing yet (a new socket).
      geometrySent = {};
    } else if (shown !== null && msg.seq === seq + 1) {
      shown = edited(shown, msg.ops);
    } else {
      // A render went missing: ask for the whole window once and wait for it.
      if (!resyncing) { resyncing = true; send({ type: 'resync' }); }
      return;
    }
    seq = msg.seq;
    render(shown);
  }
  // A ViewThatFits shows the first arrangement whose ideal size (laid out without bounds) fits the
  // space its box is offered along its axes, else the last, and takes that one's size. The box
  // is greedy along an axis where it is offered a bound; along the others everything fits.
  function fitViews() {
    win.querySelectorAll('.fits').forEach(function (box) {
      var choices = box.querySelectorAll(':scope > .fits-choice');
      if (!choices.length) return;
      box.classList.remove('fitted');
      var along = box.getAttribute('data-fits') || 'hv';
      var width = along.indexOf('h') >= 0 && box.classList.contains('gw') ? box.clientWidth : Infinity;
      var height = along.indexOf('v') >= 0 && box.classList.contains('gh') ? box.clientHeight : Infinity;
      var pick = choices.length - 1;
      for (var i = 0; i < choices.length - 1; i++) {
        choices[i].classList.add('measuring');
        var r = choices[i].getBoundingClientRect();
        choices[i].classList.remove('measuring');
        if (r.width <= width + 0.5 && r.height <= height + 0.5) { pick = i; break; }
      }
      choices.forEach(function (c, i) { c.classList.toggle('chosen', i === pick); });
      box.classList.add('fitted');
    });
  }
  window.addEventListener('resize', function () { fitViews(); });
  // A text with a minimum scale that does not fit its line shrinks, at most to that share of its
  // size (each render starts again from the size the server gave).
  function fitTexts() {
    win.querySelectorAll('[style*="--min-scale"]').forEach(function (el) {
      var min = parseFloat(el.style.getPropertyValue('--min-scale'));
      var size = parseFloat(getComputedStyle(el).fontSize), scale = 1;
      while (scale > min && (el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5)) {
        scale = Math.max(min, scale * Math.min(0.95, el.clientWidth / el.scrollWidth));
        el.style.fontSize = (size * scale) + 'px';
      }
    });
  }
  // A frame counts as loaded once its document says so (its bootstrap sets __larkspireReady on
  // load). A frame may load before this script runs (it loads after the first paint) and lives
  // on across a reconnect, so every frame is reported loaded when it is first seen ready, not
  // only when its load event reaches a script that is already here.
  function frameReady(f) {
    return !!(f && f.contentWindow && f.contentWindow.__larkspireReady);
  }
  function syncFrames() {
    var seen = {};
    win.querySelectorAll('iframe[data-frame]').forEach(function (f) { seen[f.getAttribute('data-frame')] = f; });
    for (var key in frames) if (!seen[key]) { delete frames[key]; send({ type: 'frame', frame: key, state: 'gone' }); }
    for (var k in seen) {
      if (frames[k] === seen[k]) continue;
      frames[k] = seen[k];
      send({ type: 'frame', frame: k, state: 'shown' });
      if (frameReady(seen[k])) frameLoaded(k);
    }
  }
  function evaluateInFrame(key, js) {
    var f = frames[key];
    if (!frameReady(f)) {
      (frameQueue[key] = frameQueue[key] || []).push(js);
      return;
    }
    try { f.contentWindow.eval(js); } catch (e) { console.error(e); }
  }
  function frameLoaded(key) {
    // A frame this page has not reported shown yet is reported, loaded, when it is.
    if (!frames[key]) return;
    var pending = frameQueue[key] || [];
    delete frameQueue[key];
    pending.forEach(function (js) { evaluateInFrame(key, js); });
    send({ type: 'frame', frame: key, state: 'loaded' });
  }
  window.__larkspireFrameLoaded = frameLoaded;
  // A page on screen is active whether or not it has the focus; a hidden one is in the background.
  function phase() {
    return document.visibilityState === 'hidden' ? 'background' : 'active';
  }
  // The screen's wake lock, held while the app keeps the screen on and this page is in view.
  // The browser lets it go whenever the page hides, so it is taken again when the page shows;
  // the body says whether it is held (data-wake-lock).
  var wake = { want: false, sentinel: null, asking: false };
  function syncWake() {
    if (!navigator.wakeLock) return;
    if (!wake.want && wake.sentinel) {
      var held = wake.sentinel;
      wake.sentinel = null;
      document.body.removeAttribute('data-wake-lock');
      held.release();
    } else if (wake.want && !wake.sentinel && !wake.asking && document.visibilityState === 'visible') {
      wake.asking = true;
      navigator.wakeLock.request('screen').then(function (s) {
        wake.asking = false;
        if (!wake.want) { s.release(); return; }
        wake.sentinel = s;
        document.body.setAttribute('data-wake-lock', 'held');
        s.addEventListener('release', function () {
          if (wake.sentinel !== s) return;
          wake.sentinel = null;
          document.body.removeAttribute('data-wake-lock');
          syncWake();
        });
      }, function () { wake.asking = false; });
    }
  }
  function wantWake(on) { wake.want = on; syncWake(); }
  // A link the app opened through the system: a web link in a new tab (a notice with the link
  // when the browser blocks the tab), any other scheme only shown, as text.
  function notice(text, href) {
    var box = document.createElement('div');
    box.className = 'url-notice';
    box.setAttribute('role', 'status');
    var line = document.createElement('span');
    line.textContent = text;
    box.appendChild(line);
    if (href) {
      var a = document.createElement('a');
      a.href = href; a.target = '_blank'; a.rel = 'noopener noreferrer'; a.textContent = href;
      box.appendChild(a);
    }
    var close = document.createElement('button');
    close.type = 'button'; close.textContent = 'OK';
    close.addEventListener('click', function () { box.remove(); });
    box.appendChild(close);
    document.body.appendChild(box);
  }
  function openLink(msg) {
    if (msg.web) {
      var w = window.open(msg.url, '_blank');
      if (w) w.opener = null;
      else notice('The browser kept this link from opening a tab:', msg.url);
    } else {
      notice('On the phone this opens in another app: ' + msg.url);
    }
  }
  // A socket that never opened: the app is away, or no longer takes this tab's token (it made a
  // new one). The page asks which, and in the second case says what to do, once.
  var toldRefused = false;
  function checkToken() {
    if (toldRefused) return;
    fetch(location.pathname, { method: 'HEAD', credentials: 'omit', headers: { Authorization: 'Bearer ' + token() } })
      .then(function (res) {
        if (res.status !== 403 || toldRefused) return;
        toldRefused = true;
        notice('The app no longer takes this page\'s token: open the address it printed.');
      }, function () { });
  }
  function connect() {
    var url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws?page=' + encodeURIComponent(page);
    // The token goes as a subprotocol: the only field a page's script may set on a socket.
    socket = new WebSocket(url, ['larkspire', 'larkspire-token.' + token()]);
    var opened = false;
    socket.onopen = function () {
      opened = true;
      document.body.classList.remove('offline');
      retry = 250;
      shown = null;
      seq = 0;
      resyncing = false;
      frames = {};
      send({ type: 'phase', value: phase() });
      syncFrames();
      queue.splice(0).forEach(function (t) { socket.send(t); });
    };
    // Spoken guidance, said where the person looks; the app hears when it has been said.
    function speak(msg) {
      var done = function () { send({ type: 'spoken', id: msg.id }); };
      if (!window.speechSynthesis || !window.SpeechSynthesisUtterance) { done(); return; }
      var u = new SpeechSynthesisUtterance(msg.text);
      if (msg.lang) u.lang = msg.lang;
      u.onend = done;
      u.onerror = done;
      window.speechSynthesis.speak(u);
    }
    socket.onmessage = function (e) {
      var msg = JSON.parse(e.data);
      if (msg.type === 'render' || msg.type === 'patch') received(msg);
      else if (msg.type === 'texts') { for (var digest in msg.texts) largeTexts[digest] = msg.texts[digest]; }
      else if (msg.type === 'eval') evaluateInFrame(msg.frame, msg.js);
      else if (msg.type === 'open') openLink(msg);
      else if (msg.type === 'speak') speak(msg);
      else if (msg.type === 'wake') wantWake(!!msg.hold);
    };
    socket.onclose = function () {
      // The app went away (a restart, say): try again, waiting longer each time up to 5 s. Nothing
      // keeps the screen on for an app that is not there; it says again once back.
      document.body.classList.add('offline');
      wantWake(false);
      socket = null;
      if (!opened) checkToken();
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 5000);
    };
  }
  // Vertical drags on [data-drag]: the translation while it runs, then the release with the end
  // predicted from the last 100 ms of movement, and the height of the space the view lays out in:
  // its nearest ancestor named "drag-space" (accessibility identifier), else the window.
  var drag = null, dragJustEnded = false;
  function dragSpace(id) {
    var el = win.querySelector('[data-drag="' + CSS.escape(id) + '"]');
    var space = (el && el.closest('[data-ax="drag-space"]')) || win;
    return space.getBoundingClientRect().height;
  }
  document.addEventListener('pointerdown', function (e) {
    var el = e.target.closest('[data-drag]');
    if (!el || e.button !== 0) return;
    drag = { id: el.getAttribute('data-drag'), y: e.clientY, min: parseFloat(el.getAttribute('data-drag-min')) || 10,
             moving: false, samples: [{ t: e.timeStamp, y: e.clientY }], pointer: e.pointerId };
  });
  document.addEventListener('pointermove', function (e) {
    if (!drag || e.pointerId !== drag.pointer) return;
    var dy = e.clientY - drag.y;
    if (!drag.moving && Math.abs(dy) < drag.min) return;
    drag.moving = true;
    drag.samples.push({ t: e.timeStamp, y: e.clientY });
    while (drag.samples.length > 2 && e.timeStamp - drag.samples[0].t > 100) drag.samples.shift();
    send({ type: 'event', id: drag.id, kind: 'drag', text: 'changed', number: dy, number2: dy, number3: dragSpace(drag.id) });
    e.preventDefault();
  });
  function endDrag(e) {
    if (!drag || e.pointerId !== drag.pointer) return;
    var d = drag;
    drag = null;
    if (!d.moving) return;
    var dy = e.clientY - d.y, first = d.samples[0], dt = (e.timeStamp - first.t) / 1000;
    var velocity = dt > 0 ? (e.clientY - first.y) / dt : 0;
    // About where a flick of this speed would glide to.
    var predicted = dy + velocity * 0.2;
    send({ type: 'event', id: d.id, kind: 'drag', text: 'ended', number: dy, number2: predicted, number3: dragSpace(d.id) });
    dragJustEnded = true;
    setTimeout(function () { dragJustEnded = false; }, 0);
  }
  // A disabled control does nothing: no tap reaches the app, no menu opens, no link is followed
  // (whatever disabled it: itself or a view around it).
  document.addEventListener('click', function (e) {
    var off = e.target.closest && e.target.closest('.disabled, [aria-disabled="true"]');
    if (off && win.contains(off)) { e.preventDefault(); e.stopPropagation(); }
  }, true);
  // A row's trailing swipe actions come out when the person drags the row toward its leading
  // edge, its leading ones on a drag toward the trailing edge; they go back on a drag the other
  // way, a press anywhere else, a tap on an action or Escape; a pointer merely passing over the
  // row shows nothing. (A row focused from the keyboard shows them too.)
  var swipe = null, swipeJustEnded = false;
  function closeSwipes(except) {
    win.querySelectorAll('.row.swiped, .row.swiped-leading').forEach(function (r) {
      if (r !== except) r.classList.remove('swiped', 'swiped-leading');
    });
  }
  // A drag toward the leading edge (`towardLeading`) on a row: it closes the leading actions when
  // they are out, else brings out the trailing ones when the row has some; the other way alike.
  function dragRow(row, towardLeading) {
    var closes = towardLeading ? 'swiped-leading' : 'swiped';
    var opens = towardLeading ? 'swiped' : 'swiped-leading';
    if (row.classList.contains(closes)) row.classList.remove(closes);
    else if (row.querySelector(':scope > .swipe-actions.' + (towardLeading ? 'trailing' : 'leading'))) row.classList.add(opens);
  }
  document.addEventListener('pointerdown', function (e) {
    var row = e.target.closest('.row.has-swipe');
    var onAction = e.target.closest('.swipe-action');
    // Other rows close; this one is settled by what the press turns out to be.
    closeSwipes(row);
    swipe = row && !onAction && e.button === 0 ? { row: row, x: e.clientX, y: e.clientY, pointer: e.pointerId, moved: false } : null;
  }, true);
  document.addEventListener('pointermove', function (e) {
    if (!swipe || e.pointerId !== swipe.pointer || swipe.moved) return;
    var dx = e.clientX - swipe.x, dy = e.clientY - swipe.y;
    if (Math.abs(dx) < 24 || Math.abs(dx) < 2 * Math.abs(dy)) return;
    swipe.moved = true;
    var rtl = getComputedStyle(swipe.row).direction === 'rtl';
    dragRow(swipe.row, rtl ? dx > 0 : dx < 0);
  }, true);
  function endSwipe(e) {
    if (!swipe || e.pointerId !== swipe.pointer) return;
    if (swipe.moved) {
      // The release of a swipe taps nothing.
      swipeJustEnded = true;
      setTimeout(function () { swipeJustEnded = false; }, 0);
    } else {
      swipe.row.classList.remove('swiped', 'swiped-leading');  // a press on the row closes it
    }
    swipe = null;
  }
  document.addEventListener('pointerup', endSwipe, true);
  document.addEventListener('pointercancel', endSwipe, true);
  document.addEventListener('click', function (e) {
    if (swipeJustEnded) { e.preventDefault(); e.stopPropagation(); return; }
    if (e.target.closest('.swipe-action')) setTimeout(closeSwipes, 0);
  }, true);
  document.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeSwipes(); });
  // A view's context menu opens at the pointer on a right click (or the keyboard's menu key), or
  // on a touch held half a second; the release of that touch does not tap the view.
  function closeContextMenus() {
    document.querySelectorAll('details.ctx-menu[open]').forEach(function (m) { m.open = false; });
  }
  function openContextMenu(target, x, y) {
    var wrap = target.closest('.ctx');
    var menu = wrap && wrap.querySelector(':scope > details.ctx-menu');
    if (!menu || target.closest('details.ctx-menu')) return false;
    closeContextMenus();
    menu.open = true;
    var w = menu.offsetWidth, h = menu.offsetHeight;
    menu.style.left = Math.max(4, Math.min(x, window.innerWidth - w - 4)) + 'px';
    menu.style.top = Math.max(4, Math.min(y, window.innerHeight - h - 4)) + 'px';
    var first = menu.querySelector('[data-ev]');
    if (first) first.focus({ preventScroll: true });
    return true;
  }
  var press = null, pressOpened = false;
  document.addEventListener('contextmenu', function (e) {
    var x = e.clientX, y = e.clientY;
    if (!x && !y) { var r = e.target.getBoundingClientRect(); x = r.left; y = r.bottom; }
    if (openContextMenu(e.target, x, y)) e.preventDefault();
  });
  document.addEventListener('pointerdown', function (e) {
    if (!e.target.closest('details.ctx-menu')) closeContextMenus();
    if (e.pointerType !== 'touch' || !e.target.closest('.ctx')) return;
    var target = e.target, x = e.clientX, y = e.clientY;
    press = { x: x, y: y, timer: setTimeout(function () { press = null; pressOpened = openContextMenu(target, x, y); }, 500) };
  }, true);
  function endPress(e) {
    if (press && (e.type !== 'pointermove' || Math.hypot(e.clientX - press.x, e.clientY - press.y) > 10)) {
      clearTimeout(press.timer);
      press = null;
    }
  }
  ['pointerup', 'pointercancel', 'pointermove'].forEach(function (t) { document.addEventListener(t, endPress, true); });
  document.addEventListener('click', function (e) {
    if (pressOpened && !e.target.closest('details.ctx-menu')) { e.preventDefault(); e.stopPropagation(); }
    pressOpened = false;
  }, true);
  document.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeContextMenus(); });
  document.addEventListener('pointerup', endDrag);
  document.addEventListener('pointercancel', endDrag);
  document.addEventListener('click', function (e) {
    if (dragJustEnded) { e.preventDefault(); e.stopPropagation(); return; }
    var el = e.target.closest('[data-ev]');
    if (!el || el.disabled) return;
    var ev = el.getAttribute('data-ev');
    if (ev === 'dismiss' && e.target !== el && el.classList.contains('backdrop')) return;
    if (ev === 'tap' || ev === 'back' || ev === 'dismiss' || ev === 'refresh') {
      e.preventDefault();
      sendEvent(el, ev);
      var menu = el.closest('details.menu');
      if (menu) menu.open = false;
    } else if (ev === 'toggle' && el.tagName === 'BUTTON') {
      sendEvent(el, 'toggle');
    } else if (ev === 'pick' && el.hasAttribute('data-index')) {
      sendEvent(el, 'pick', { index: parseInt(el.getAttribute('data-index'), 10) });
    } else if (ev === 'step') {
      sendEvent(el, 'step', { number: parseFloat(el.getAttribute('data-n')) });
    } else if (ev === 'mapTap') {
      var p = el.getAttribute('data-proj').split(',').map(parseFloat), box = el.getBoundingClientRect();
      var vb = el.viewBox.baseVal, sx = (e.clientX - box.left) * vb.width / box.width, sy = (e.clientY - box.top) * vb.height / box.height;
      var x = p[0] + sx / p[2], y = p[1] + sy / p[2];
      var lon = x * 360 - 180, lat = Math.atan(Math.sinh(Math.PI * (1 - 2 * y))) * 180 / Math.PI;
      sendEvent(el, 'mapTap', { number: lat, number2: lon });
    }
  });
  // A field being typed into keeps the focus, its caret and what was typed across a render that
  // moves it (a keyed element moved in the DOM loses the focus) or builds it anew under the same
  // id, unless the app itself took the focus away or gave it to another control.
  function typingState() {
    var el = document.activeElement;
    if (!el || !el.id || !win.contains(el) || !(el.tagName === 'TEXTAREA' || el.tagName === 'INPUT')) return null;
    var state = { el: el, id: el.id, value: el.value, keep: usedControl(el), selection: null };
    try { state.selection = [el.selectionStart, el.selectionEnd, el.selectionDirection]; } catch (e) {}
    return state;
  }
  function keepTyping(typing, focusMoves) {
    if (!typing) return;
    var lost = document.activeElement === null || document.activeElement === document.body;
    var blurred = focusMoves.some(function (m) { return !m[1] && m[0] === typing.el; });
    if (!lost || blurred) return;
    var el = typing.el.isConnected && win.contains(typing.el) ? typing.el : document.getElementById(typing.id);
    if (!el || !win.contains(el) || el.tagName !== typing.el.tagName || el.disabled) return;
    if (el !== typing.el && typing.keep) el.value = typing.value;
    el.focus({ preventScroll: true });
    if (typing.selection && typing.selection[0] !== null && el.value === typing.value) {
      try { el.setSelectionRange(typing.selection[0], typing.selection[1], typing.selection[2] || 'none'); } catch (e) {}
    }
  }
  // The control a person is using: a field being typed into (it has the focus), a control held
  // down (a pointer pressed on it or its label, until let go) and a slider being slid (from its
  // first move to its release). A render keeps what such a control shows, so the app's older
  // value never jumps under the finger or the caret; the app's own value is shown once it is let go.
  // A field the person submitted (Enter) shows what the app made of it, as the phone's field
  // ends its editing on Return, until the person types in it again.
  var held = null, slides = new Map(), submitted = null;
  function usedControl(el) {
    if (el === submitted) return false;
    if (el === held || slides.has(el)) return true;
    return el === document.activeElement && (el.tagName === 'TEXTAREA' ||
      (el.tagName === 'INPUT' && el.type !== 'checkbox' && el.type !== 'radio' && el.type !== 'range'));
  }
  document.addEventListener('pointerdown', function (e) {
    var el = e.target.closest && e.target.closest('input, select, textarea, label');
    if (el && el.tagName === 'LABEL') el = el.control;
    held = el && win.contains(el) ? el : null;
  }, true);
  ['pointerup', 'pointercancel'].forEach(function (t) {
    // After the release's own events (a slider's change), which still see it held; a slide let
    // go where it started has no change and ends here.
    document.addEventListener(t, function () {
      setTimeout(function () {
        held = null;
        Array.from(slides.keys()).forEach(endSlide);
      }, 0);
    }, true);
  });
  // A slider's value goes to the app while it slides, at most once a frame: the slide's start,
  // its values, and on release the value it was let go at and its end.
  function slideValue(el) { return { number: parseFloat(el.value) }; }
  document.addEventListener('input', function (e) {
    var el = e.target;
    if (!el.getAttribute || el.getAttribute('data-ev') !== 'slide') return;
    var slide = slides.get(el);
    if (!slide) {
      slide = { frame: 0 };
      slides.set(el, slide);
      sendEvent(el, 'dragBegan');
    }
    if (!slide.frame) slide.frame = requestAnimationFrame(function () { slide.frame = 0; sendEvent(el, 'dragTo', slideValue(el)); });
  });
  function endSlide(el) {
    var slide = slides.get(el);
    if (!slide) return false;
    cancelAnimationFrame(slide.frame);
    slides.delete(el);
    sendEvent(el, 'dragTo', slideValue(el));
    sendEvent(el, 'dragEnded');
    return true;
  }
  document.addEventListener('focusin', function (e) {
    var el = e.target;
    if (el.getAttribute && el.getAttribute('data-focus') === '1' && el.getAttribute('data-focused') !== '1') sendEvent(el, 'focus');
  });
  document.addEventListener('input', function (e) {
    var el = e.target;
    var ev = el.getAttribute && el.getAttribute('data-ev');
    if (el === submitted) submitted = null;
    if (ev === 'text') sendEvent(el, 'setText', { text: el.value });
    else if (ev === 'search') sendEvent(el, 'search', { text: el.value });
  });
  document.addEventListener('change', function (e) {
    var el = e.target, ev = el.getAttribute && el.getAttribute('data-ev');
    if (ev === 'toggle') {
      // Let go: the app's value (the flipped one) shows with its next render.
      if (held === el) held = null;
      sendEvent(el, 'toggle');
      el.checked = !el.checked;
    }
    else if (ev === 'pick' && el.tagName === 'SELECT') sendEvent(el, 'pick', { index: parseInt(el.value, 10) });
    else if (ev === 'slide' && !endSlide(el)) sendEvent(el, 'slide', slideValue(el));
    else if (ev === 'upload' && el.files.length) {
      var file = el.files[0];
      fetch('upload?id=' + encodeURIComponent(el.getAttribute('data-id')) + '&name=' + encodeURIComponent(file.name),
            { method: 'POST', body: file, credentials: 'omit', headers: { Authorization: 'Bearer ' + token() } });
    }
  });
  document.addEventListener('keydown', function (e) {
    var el = e.target, ev = el.getAttribute && el.getAttribute('data-ev');
    if (e.key === 'Enter' && ev === 'text') { e.preventDefault(); submitted = el; sendEvent(el, 'submit'); }
    if (e.key === 'Escape') {
      var layers = win.querySelectorAll('.backdrop[data-ev="dismiss"]');
      if (layers.length) sendEvent(layers[layers.length - 1], 'dismiss');
    }
  });
  document.addEventListener('visibilitychange', function () { send({ type: 'phase', value: phase() }); syncWake(); });
  // A window brought in front says so: spoken guidance goes to the window last in front.
  window.addEventListener('focus', function () { send({ type: 'phase', value: phase() }); });
  if (token()) connect();
  else notice('This page was opened without its token: open the address the app printed.');
})();
