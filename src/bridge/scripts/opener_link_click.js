// Links meant for another window or tab (target="_blank", or Ctrl/Shift held) open in the
// desktop's browser instead of going nowhere.
const externalProtocols = ['http:', 'https:', 'mailto:', 'tel:'];

window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;

  const anchor = event.composedPath().find(
    (node) => node instanceof Element && node.tagName === 'A');
  if (!anchor || !anchor.href) return;
  if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;

  let url;
  try {
    url = new URL(anchor.href);
  } catch (_) {
    return;
  }
  if (!externalProtocols.includes(url.protocol)) return;

  event.preventDefault();
  window.__KITE_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href });
});
