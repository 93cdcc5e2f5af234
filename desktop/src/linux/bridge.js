// The page's side of the shell, injected before the page's own scripts.
// Everything that crosses the bridge is a JSON text: the page's JSON.parse
// keeps the key order of replies, events and channel messages.
//
// What the page gets, on window.__VOXLANE__ (its presence marks the shell):
//   inShell                      true
//   invoke(command, args = {})   a promise of the reply; rejects with the
//                                command's error value, or a plain string when
//                                the shell refused the call
//   listen(event, handler)       a promise of an async unlisten function; the
//                                handler gets the event's payload
//   new Channel(onmessage)       a data channel to pass as a command argument;
//                                onmessage gets each message in order
(() => {
  'use strict';
  if (window.__VOXLANE__ !== undefined) return;
  const handler = window.webkit.messageHandlers.voxlane;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;

  // A reply is "o" or "e" followed by the JSON of the answer or the failure.
  const settle = (text) => {
    const value = JSON.parse(text.slice(1));
    if (text[0] === 'o') return value;
    throw value;
  };

  const invoke = (command, args) =>
    post(String(command) + '\n' + JSON.stringify(args === undefined || args === null ? {} : args)).then(settle);

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('voxlane: listen needs a function');
    const id = nextId++;
    let handlers = listeners.get(event);
    if (handlers === undefined) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return async () => {
      if (handlers.delete(id)) await invoke('plugin:event|unlisten', { event });
    };
  };

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { __voxlaneChannel: this.id };
    }
  }

  const report = (error) => console.error('voxlane: a handler failed', error);
  const shell = Object.freeze({
    event(name, payload) {
      const handlers = listeners.get(name);
      if (handlers === undefined) return;
      const value = JSON.parse(payload);
      for (const handler of [...handlers.values()]) {
        try {
          handler(value);
        } catch (error) {
          report(error);
        }
      }
    },
    channel(id, message) {
      const channel = channels.get(id);
      if (channel === undefined) return;
      try {
        channel.onmessage(JSON.parse(message));
      } catch (error) {
        report(error);
      }
    },
  });

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__VOXLANE_SHELL__', fixed(shell));
  Object.defineProperty(window, '__VOXLANE__', fixed(Object.freeze({ inShell: true, invoke, listen, Channel })));
})();
