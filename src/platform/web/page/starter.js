(function (address) {
  // The token of the printed address goes to this tab's storage, which only this origin (this
  // port) reads, and out of the address bar and the history; the page's script sends it only
  // to this server.
  var query = new URLSearchParams(location.search);
  if (query.has('t')) {
    window.__larkspireToken = query.get('t');
    try { sessionStorage.setItem('larkspire-token', query.get('t')); } catch (e) { }
    query.delete('t');
    var rest = query.toString();
    history.replaceState(history.state, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }
  function run() {
    document.documentElement.classList.add('painted');
    var s = document.createElement('script');
    s.src = address;
    document.body.appendChild(s);
  }
  if (document.visibilityState === 'hidden') run();
  else requestAnimationFrame(function () { setTimeout(run, 0); });
})
