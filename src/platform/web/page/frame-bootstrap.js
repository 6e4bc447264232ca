window.addEventListener('load', function () {
  window.__larkspireReady = true;
  // The page script may not have started yet (it loads after the first paint): it then finds
  // this frame ready when it does.
  var loaded = window.parent.__larkspireFrameLoaded;
  if (typeof loaded === 'function') loaded(window.__larkspireFrame);
});
