// Delivers one event to the listed subscriptions of this page through the fan-out function.
(function () {
  const fn = window[__QZ_LISTENERS_FUNCTION__];
  fn && fn({ event: __QZ_EVENT__, payload: __QZ_PAYLOAD__ }, __QZ_EVENT_IDS__);
})();
