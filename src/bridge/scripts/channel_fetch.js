window.__KITE_INTERNALS__.invoke('__QZ_CHANNEL_FETCH_COMMAND__', null, { headers: { '__QZ_CHANNEL_ID_HEADER__': '__QZ_DATA_ID__' } }).then((response) => __QZ_RUN_CALLBACK__).catch(console.error)
