// The start of an embedded page's document, in its frame: on load it says it is ready and tells
// the page script, which may not have started yet (it loads after the first paint) and then
// finds this frame ready when it does. A failure to tell it goes to the app's log.
window.addEventListener('load', () => {
  window.__larkspireReady = true;
  const parent = window.parent;
  const loaded = parent.__larkspireFrameLoaded;
  if (typeof loaded !== 'function') return;
  try {
    loaded(window.__larkspireFrame || '');
  } catch (e) {
    const report = parent.__larkspireReport;
    if (typeof report === 'function') report(`the load of the web page ${window.__larkspireFrame}`, e);
    else throw e;
  }
});
