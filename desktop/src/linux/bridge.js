// The page's side of the shell, injected before the page's own scripts.
// Everything crosses as JSON text, never as a native object: the page
// compares JSON texts, and a native object would lose the member order.
//
// What the page gets, on window.__VOXLANE__ (its presence marks the shell):
//   invoke(name, argsJson)  a promise of the reply's JSON text; rejects with
//                           the failure's JSON text, or with the plain text of
//                           a refusal (every rejection is a string)
//   listen(event, handler)  a promise of the listener's id; the handler gets
//                           each payload as JSON text
//   unlisten(id)            stops that delivery; unknown ids are ignored
//   channel(onmessage)      a data channel's id (a positive integer) to pass as
//                           the argument value; onmessage gets each message as
//                           JSON text, in order
(() => {
  'use strict';
  if (window.__VOXLANE__ !== undefined) return;
  const handler = window.webkit.messageHandlers.voxlane;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map(); // id -> { event, handler }
  const channels = new Map(); // id -> onmessage
  let nextListener = 1;
  let nextChannel = 1;

  // A reply is "o" or "e" followed by the JSON of the answer or the failure.
  // A failure that is a JSON string is a refusal and goes out as its text.
  const settle = (text) => {
    const json = text.slice(1);
    if (text[0] === 'o') return json;
    let value;
    try {
      value = JSON.parse(json);
    } catch {
      throw json;
    }
    throw typeof value === 'string' ? value : json;
  };

  const call = (name, argsJson) => post(String(name) + '\n' + argsJson).then(settle);
  const invoke = (name, argsJson) =>
    call(name, typeof argsJson === 'string' ? argsJson : '{}');

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw 'voxlane: listen needs a function';
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    try {
      await call('plugin:event|listen', JSON.stringify({ event: String(event) }));
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return id;
  };

  const unlisten = async (id) => {
    const entry = listeners.get(id);
    if (entry === undefined) return;
    listeners.delete(id);
    await call('plugin:event|unlisten', JSON.stringify({ event: entry.event }));
  };

  const channel = (onmessage) => {
    const id = nextChannel++;
    channels.set(id, typeof onmessage === 'function' ? onmessage : () => {});
    return id;
  };

  const report = (error) => console.error('voxlane: a handler failed', error);
  const shell = Object.freeze({
    event(name, payload) {
      for (const entry of [...listeners.values()]) {
        if (entry.event !== name) continue;
        try {
          entry.handler(payload);
        } catch (error) {
          report(error);
        }
      }
    },
    channel(id, message) {
      const onmessage = channels.get(id);
      if (onmessage === undefined) return;
      try {
        onmessage(message);
      } catch (error) {
        report(error);
      }
    },
  });

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__VOXLANE_SHELL__', fixed(shell));
  Object.defineProperty(window, '__VOXLANE__', fixed(Object.freeze({ invoke, listen, unlisten, channel })));
})();
