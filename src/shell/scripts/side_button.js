// Dispatches a side button's press or release at the element under the pointer and, for a
// "mouseup" no listener cancelled, goes back (button 3) or forward (button 4) in the history.
// Runs with the event fields as its argument. x, y, pageX, pageY, layerX and layerY are given
// the pointer position too, as own properties: MouseEvent computes them otherwise.
(function (init) {
  const target = document.elementFromPoint(init.clientX, init.clientY) || document.documentElement;
  if (!target) return;
  const options = Object.assign({}, init, {view: window});
  const event = new MouseEvent(init.type, options);
  for (const key of ['x', 'y', 'pageX', 'pageY', 'layerX', 'layerY']) {
    Object.defineProperty(event, key, {value: init[key], configurable: true, enumerable: true});
  }
  const proceed = target.dispatchEvent(event);
  if (init.type !== 'mouseup' || !proceed || event.defaultPrevented) return;
  if (init.button === 3) window.history.back();
  else if (init.button === 4) window.history.forward();
})(__QZ_FIELDS__);
