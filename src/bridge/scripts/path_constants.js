// The platform's path separator and path-list delimiter, for the page's path helpers.
Object.defineProperty(window.__KITE_INTERNALS__.plugins, 'path', {
  value: { sep: __QZ_PATH_SEP__, delimiter: __QZ_PATH_DELIMITER__ },
});
