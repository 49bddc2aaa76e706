// Ctrl with "-", "=" / "+" or "0", and Ctrl with the mouse wheel, zoom the page.
(function () {
  const step = 0.2;
  const minimum = 0.2;
  const maximum = 10;
  let level = 1;

  function setLevel(next) {
    level = Math.min(Math.max(next, minimum), maximum);
    window.__KITE_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: level });
  }

  window.addEventListener('keydown', (event) => {
    if (!event.ctrlKey) return;
    if (event.key === '-') {
      setLevel(level - step);
    } else if (event.key === '=' || event.key === '+') {
      setLevel(level + step);
    } else if (event.key === '0') {
      setLevel(1);
    }
  });

  // Not passive: window-level wheel listeners are passive by default, and the engine would
  // then zoom or scroll on its own as well.
  window.addEventListener('mousewheel', (event) => {
    if (!event.ctrlKey) return;
    event.preventDefault();
    setLevel(event.deltaY < 0 ? level + step : level - step);
  }, { passive: false });
})();
