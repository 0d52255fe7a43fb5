// The page's bridge object, installed before any page script runs. Calls go as text to the
// bridge's own script world (a `kivo:call` event on the document), which alone can reach the
// back end; answers come back as JSON text in a `kivo:answer` event, a large one's value apart
// (see `_a`). Nothing here holds a secret: page script that hooks what this uses sees no more
// than the page's own calls, and could already dispatch answers of its own.
(() => {
  if (window.__KIVO__) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const apply = Reflect.apply;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const pending = new Map();
  let nextCall = 1;

  apply(listen, doc, ['kivo:answer', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = Number(detail.slice(0, space));
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let r;
    try {
      r = parse(detail.slice(space + 1));
    } catch (e) {
      entry.reject('unreadable answer');
      return;
    }
    if (apply(hasOwn, r, ['err'])) entry.reject(r.err);
    else if (apply(hasOwn, r, ['push'])) awaitPushed(r.push, entry);
    else entry.resolve(r.ok);
  }]);

  // A large answer's reply is {push: id}; its value comes apart, as a call of `_a(id, text,
  // whole)`, usually just after the reply and sometimes just before it. Either side waits for
  // the other a while: a value that never comes fails its call, one nobody claims is dropped.
  const PUSH_WAIT_MS = 60000;
  const waitingForPush = new Map();
  const arrivedEarly = new Map();
  function settlePushed(entry, text, whole) {
    if (whole) {
      entry.resolve(text);
      return;
    }
    let value;
    try {
      value = parse(text);
    } catch (e) {
      entry.reject('unreadable answer');
      return;
    }
    entry.resolve(value);
  }
  function awaitPushed(id, entry) {
    const early = arrivedEarly.get(id);
    if (early) {
      arrivedEarly.delete(id);
      clearTimeout(early.timer);
      settlePushed(entry, early.text, early.whole);
      return;
    }
    const timer = setTimeout(() => {
      waitingForPush.delete(id);
      entry.reject('the answer did not arrive');
    }, PUSH_WAIT_MS);
    waitingForPush.set(id, { entry, timer });
  }
  function pushed(id, text, whole) {
    const waiting = waitingForPush.get(id);
    if (waiting) {
      waitingForPush.delete(id);
      clearTimeout(waiting.timer);
      settlePushed(waiting.entry, text, whole);
      return;
    }
    const timer = setTimeout(() => arrivedEarly.delete(id), PUSH_WAIT_MS);
    arrivedEarly.set(id, { text, whole, timer });
  }

  function call(kind, name, args) {
    let text;
    try {
      text = stringify({ k: kind, c: name, a: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (typeof text !== 'string') return Promise.reject('the arguments cannot be sent');
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      // The bridge's world takes a call by cancelling its event; a document without it
      // (never one of ours) gets a refusal.
      const event = new Custom('kivo:call', { detail: id + ' ' + text, cancelable: true });
      if (apply(dispatch, doc, [event])) {
        pending.delete(id);
        reject('refused');
      }
    });
  }

  function report(e) {
    if (typeof window.reportError === 'function') window.reportError(e);
    else setTimeout(() => { throw e; });
  }

  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    #paused = false;
    // With `{ text: true }` byte pieces arrive as strings, decoded as UTF-8 by the back end (an
    // ill-formed sequence as U+FFFD, as a streaming TextDecoder would), the end of the output as ''.
    constructor(onmessage, options) {
      this.id = nextChannel++;
      this.onmessage = onmessage;
      channels.set(this.id, this);
      const open = { id: this.id };
      if (options && options.text === true) open.text = true;
      // Messages arrive in order, so the back end knows the id before any command names it.
      call('channel', 'open', open).then(null, report);
    }
    get paused() { return this.#paused; }
    // The back end holds this channel's pieces while paused; once it holds a few MiB its
    // producer waits (a terminal stops reading). Pieces already on their way may still arrive.
    pause() { this.#flow(true); }
    resume() { this.#flow(false); }
    #flow(paused) {
      if (this.#paused === paused || !channels.has(this.id)) return;
      this.#paused = paused;
      call('channel', 'flow', { id: this.id, paused }).then(null, report);
    }
    // A closed channel is never left paused: its producer would wait for ever.
    close() {
      this.resume();
      channels.delete(this.id);
    }
    toJSON() { return { __kivoChannel: this.id }; }
  }

  // Channel bytes arrive as base64 text.
  const bytes = typeof Uint8Array.fromBase64 === 'function'
    ? (s) => Uint8Array.fromBase64(s)
    : (s) => {
      const bin = atob(s);
      const n = bin.length;
      const u = new Uint8Array(n);
      for (let i = 0; i < n; i++) u[i] = bin.charCodeAt(i);
      return u;
    };

  const bridge = {
    platform: 'linux',
    // Set by the shell's own script before this one where it paints without compositing.
    paint: typeof window.__kivoPaint === 'string' ? window.__kivoPaint : '',
    invoke: (cmd, args) => call('invoke', String(cmd), args),
    listen(event, callback) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = { callback };
      set.add(entry);
      return () => set.delete(entry);
    },
    Channel,
    dialog: {
      open: (options) => call('dialog', 'open', options || {}),
      save: (options) => call('dialog', 'save', options || {}),
      message: (options) => call('dialog', 'message', options || {}),
    },
    window: {
      startDragging: () => call('window', 'startDragging', {}),
      toggleMaximize: () => call('window', 'toggleMaximize', {}),
    },
    // A batch of channel pieces: `m` is its JSON (per channel its id and pieces; a byte piece is
    // the length of its base64 text, which comes next in `b`; a text piece {t} the length of its
    // text there; a JSON piece is an array of one).
    _d(m, b) {
      let at = 0;
      for (const [id, pieces] of parse(m)) {
        const ch = channels.get(id);
        for (const piece of pieces) {
          let value;
          if (typeof piece === 'number') {
            if (ch) value = bytes(b.slice(at, at + piece));
            at += piece;
          } else if (apply(hasOwn, piece, ['t'])) {
            value = b.slice(at, at + piece.t);
            at += piece.t;
          } else {
            value = piece[0];
          }
          if (!ch) continue;
          try { ch.onmessage(value); } catch (e) { report(e); }
        }
      }
    },
    // A large answer's value (see `awaitPushed`): its JSON, or with `whole` the string it is.
    _a(id, text, whole) {
      if (typeof text === 'string') pushed(id, text, whole === true);
    },
    _e(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry.callback(payload); } catch (e) { report(e); }
      }
    },
  };
  Object.freeze(bridge.dialog);
  Object.freeze(bridge.window);
  Object.defineProperty(window, '__KIVO__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
