// Records one event subscription of this page: listeners[event][eventId] = {target, handlerId}.
// The listener object and its per-event objects have no prototype, so no event name or id can
// meet an inherited member.
(function () {
  const objectName = __QZ_LISTENERS_OBJECT__;
  const event = __QZ_EVENT__;
  if (!Object.prototype.hasOwnProperty.call(window, objectName)) {
    Object.defineProperty(window, objectName, { value: Object.create(null) });
  }
  const listeners = window[objectName];
  if (!listeners[event]) listeners[event] = Object.create(null);
  Object.defineProperty(listeners[event], __QZ_EVENT_ID__, {
    value: { target: __QZ_TARGET__, handlerId: __QZ_HANDLER_ID__ },
    configurable: true,
  });
})();
