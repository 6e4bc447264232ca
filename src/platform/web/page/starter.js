(function (address) {
  function run() {
    document.documentElement.classList.add('painted');
    var s = document.createElement('script');
    s.src = address;
    document.body.appendChild(s);
  }
  if (document.visibilityState === 'hidden') run();
  else requestAnimationFrame(function () { setTimeout(run, 0); });
})
