// Keeps the token of the printed address in this tab's storage, which only this origin (this
// port) reads, and takes it out of the address bar and the history (the page script sends it
// only to this server); then loads the page scripts from the address in this script element's
// data-src once the first frame is drawn (at once in a hidden page, which draws none); from then
// on materials blur what lies behind them. The page carries this inline.
{
  const query = new URLSearchParams(location.search);
  const token = query.get('t');
  if (token !== null) {
    window.__larkspireToken = token;
    try {
      sessionStorage.setItem('larkspire-token', token);
    } catch {
      // The page script finds the token not kept and reports it; this load goes on with it.
    }
    query.delete('t');
    const rest = query.toString();
    history.replaceState(history.state, '', location.pathname + (rest ? `?${rest}` : '') + location.hash);
  }
  const address = document.currentScript?.dataset.src ?? '';
  const run = () => {
    document.documentElement.classList.add('painted');
    const s = document.createElement('script');
    s.src = address;
    document.body.appendChild(s);
  };
  if (document.visibilityState === 'hidden') run();
  else requestAnimationFrame(() => { setTimeout(run, 0); });
}
