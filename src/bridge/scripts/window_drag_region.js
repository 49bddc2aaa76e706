// Parts of the page marked with data-kite-drag-region act as the window's title bar: pressing
// the primary button there moves the window, a double click toggles maximisation.
const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const clickableRoles = new Set(
  ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

function isClickable(element) {
  if (clickableTags.has(element.tagName)) return true;
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  const tabIndex = element.getAttribute('tabindex');
  if (tabIndex !== null && tabIndex !== '-1') return true;
  return clickableRoles.has(element.getAttribute('role'));
}

// Walks from the pressed element outwards. The nearest element that says anything decides;
// a clickable element on the way keeps its own click unless it is marked itself.
function startsDrag(event) {
  for (const element of event.composedPath()) {
    if (!(element instanceof HTMLElement)) continue;
    const region = element.getAttribute('data-kite-drag-region');
    if (region === null) {
      if (isClickable(element)) return false;
      continue;
    }
    if (region === 'false') return false;
    if (region === 'deep') return true;
    if (region === '' || region === 'true') return element === event.target;
  }
  return false;
}

document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
  if (!startsDrag(event)) return;

  event.preventDefault();
  event.stopImmediatePropagation();
  window.__KITE_INTERNALS__.invoke(
    event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
});
