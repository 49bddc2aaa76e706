// @ts-check
/// <reference path="../../docs/quizora-bridge.d.ts" />
// The demo page's script: plain JavaScript, type-checked against the bridge's declarations
// (tsc -p examples/demo). Every call below is one the client grants the application's pages;
// docs/bridge.md describes them.
'use strict';

/** @param {string} id */
function element(id) {
  const found = document.getElementById(id);
  if (!found) throw new Error(`no element #${id}`);
  return found;
}

/** @param {string} id @param {string} text @param {boolean} [failed] */
function show(id, text, failed = false) {
  const target = element(id);
  target.textContent = text;
  target.classList.toggle('error', failed);
}

/**
 * Adds a line to the top of a log list.
 * @param {string} id
 * @param {string} text
 */
function log(id, text) {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  element(id).prepend(item);
}

/** @param {unknown} error */
function message(error) {
  return typeof error === 'string' ? error : String(error);
}

/** @param {unknown} value */
function json(value) {
  return JSON.stringify(value);
}

if (!window.isKite) {
  element('not-in-client').style.display = 'block';
} else {
  const bridge = window.__KITE_INTERNALS__;

  /**
   * Subscribes `onEvent` to an event the client raises; answers the subscription's id.
   * @template {keyof QuizoraBridge.Events} E
   * @param {E} event
   * @param {QuizoraBridge.Target} target
   * @param {(payload: QuizoraBridge.Events[E]) => void} onEvent
   */
  const listen = (event, target, onEvent) => {
    const handler = bridge.transformCallback(
        /** @param {QuizoraBridge.EventMessage<QuizoraBridge.Events[E]>} received */
        (received) => onEvent(received.payload));
    return bridge.invoke('plugin:event|listen', {event, target, handler});
  };

  /**
   * Runs `read` and shows its answer (or its error) in the element `id`.
   * @template T
   * @param {string} id
   * @param {() => Promise<T>} read
   * @param {(value: T) => string} [format]
   */
  const fill = async (id, read, format = (value) => String(value)) => {
    try {
      show(id, format(await read()));
    } catch (error) {
      show(id, message(error), true);
    }
  };

  /** @param {QuizoraBridge.Size} size */
  const sizeText = (size) => `${size.width} × ${size.height}`;
  /** @param {QuizoraBridge.Position} position */
  const positionText = (position) => `${position.x}, ${position.y}`;

  // The client.
  fill('app-name', () => bridge.invoke('plugin:app|name'));
  fill('app-version', () => bridge.invoke('plugin:app|version'));
  fill('app-identifier', () => bridge.invoke('plugin:app|identifier'));
  fill('app-bridge-version', () => bridge.invoke('plugin:app|kite_version'));
  fill('app-bundle', () => bridge.invoke('plugin:app|bundle_type'),
       (kind) => kind ?? 'not packaged (null)');
  const {currentWindow, currentWebview} = bridge.metadata;
  show('app-labels', `${currentWindow.label}, ${currentWebview.label}`);

  // Deep links: the current one, and each new one as it arrives.
  fill('link-current', () => bridge.invoke('plugin:deep-link|get_current'),
       (link) => link ? link[0] : 'none yet (null)');
  listen('deep-link://new-url', {kind: 'Any'}, (links) => {
    log('link-log', `deep-link://new-url ${json(links)}`);
    show('link-current', links[0]);
  });

  // The window: its state now, and its events. No listener for kite://close-requested: with
  // one, closing the window would be left to the page.
  const refreshWindow = () => {
    fill('window-size', () => bridge.invoke('plugin:window|inner_size'), sizeText);
    fill('window-position', () => bridge.invoke('plugin:window|outer_position'), positionText);
    fill('window-scale', () => bridge.invoke('plugin:window|scale_factor'));
    fill('window-theme', () => bridge.invoke('plugin:window|theme'));
    fill('window-monitor', () => bridge.invoke('plugin:window|current_monitor'),
         (monitor) => monitor ? `${monitor.name ?? 'unnamed'}, ${sizeText(monitor.size)}` : 'none');
  };
  refreshWindow();
  const main = {kind: /** @type {const} */ ('Window'), label: currentWindow.label};
  listen('kite://resize', main, (size) => {
    log('window-log', `kite://resize ${sizeText(size)}`);
    show('window-size', sizeText(size));
  });
  listen('kite://move', main, (position) => {
    log('window-log', `kite://move ${positionText(position)}`);
    show('window-position', positionText(position));
  });
  listen('kite://focus', main, () => log('window-log', 'kite://focus'));
  listen('kite://blur', main, () => log('window-log', 'kite://blur'));
  listen('kite://theme-changed', main, (theme) => {
    log('window-log', `kite://theme-changed ${theme}`);
    show('window-theme', theme);
  });
  listen('kite://scale-change', main, (change) => {
    log('window-log', `kite://scale-change ${change.scaleFactor}`);
    refreshWindow();
  });
  element('toggle-maximize').addEventListener('click', () => {
    bridge.invoke('plugin:window|internal_toggle_maximize')
        .catch((error) => log('window-log', `error: ${message(error)}`));
  });

  // Drops.
  const zone = element('drop-zone');
  listen('kite://drag-enter', main, ({paths}) => {
    zone.classList.add('over');
    log('drop-log', `kite://drag-enter ${paths.length} file(s)`);
  });
  listen('kite://drag-over', main, ({position}) => {
    zone.textContent = `Dragging at ${positionText(position)}`;
  });
  listen('kite://drag-leave', main, () => {
    zone.classList.remove('over');
    zone.textContent = 'Drop files anywhere on the window';
    log('drop-log', 'kite://drag-leave');
  });
  listen('kite://drag-drop', main, ({paths, position}) => {
    zone.classList.remove('over');
    zone.textContent = 'Drop files anywhere on the window';
    log('drop-log', `kite://drag-drop at ${positionText(position)}: ${paths.join(', ')}`);
  });

  // Downloads go to the download folder (base directory 7).
  /** @type {Promise<string>} */
  const downloads = bridge.invoke('plugin:path|resolve_directory', {directory: 7});
  fill('download-dir', () => downloads);

  // Opening with the desktop.
  /** @param {string} url */
  const open = async (url) => {
    try {
      await bridge.invoke('plugin:opener|open_url', {url});
      log('open-log', `opened ${url}`);
    } catch (error) {
      log('open-log', `refused: ${message(error)}`);
    }
  };
  element('open-url').addEventListener('click', () => open('https://www.example.org/'));
  element('open-mail').addEventListener('click', () => open('mailto:someone@example.org'));
  element('open-refused').addEventListener('click', () => open('ftp://ftp.example.org/'));
  element('reveal').addEventListener('click', async () => {
    try {
      const folder = await downloads;
      await bridge.invoke('plugin:opener|reveal_item_in_dir', {paths: [folder]});
      log('open-log', `shown ${folder}`);
    } catch (error) {
      log('open-log', `error: ${message(error)}`);
    }
  });

  // A popup menu whose items report through a page channel.
  /** @type {Promise<QuizoraBridge.ResourceId> | undefined} */
  let menu;
  const makeMenu = async () => {
    const id = bridge.transformCallback(
        /** @param {{message?: string, end?: boolean}} received */
        (received) => {
          if (received.message) log('menu-log', `activated: ${received.message}`);
        });
    /** @type {QuizoraBridge.Channel} */
    const handler = `__CHANNEL__:${id}`;
    const [rid] = await bridge.invoke('plugin:menu|new', {
      kind: 'Menu',
      options: {
        items: [
          {id: 'hello', text: 'Say &hello', handler},
          {id: 'check', text: 'A check item', checked: true, handler},
          {item: 'Separator'},
          {id: 'disabled', text: 'Disabled', enabled: false},
        ],
      },
    });
    return rid;
  };
  element('popup').addEventListener('click', async () => {
    try {
      menu ??= makeMenu();
      await bridge.invoke('plugin:menu|popup', {rid: await menu, kind: 'Menu'});
    } catch (error) {
      menu = undefined;
      log('menu-log', `error: ${message(error)}`);
    }
  });
}
