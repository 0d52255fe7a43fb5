// The bridge's own side, in a script world of its own: only this world has the message handler,
// and only the top frame of kivo://localhost runs this script, so neither page script nor any
// other frame can reach the back end or read this load's token. The page's side hands calls over
// as `kivo:call` events on the document and gets `kivo:answer` events back, both carrying text.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const doc = document;

  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const token = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  // The back end serves the tokens of the newest few documents; a call without one is refused.
  post(['hello', token]);

  // A call is "<id> <message text>"; its answer "<id> <answer text>".
  function answer(id, text) {
    doc.dispatchEvent(new CustomEvent('kivo:answer', { detail: id + ' ' + text }));
  }

  doc.addEventListener('kivo:call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    if (space < 1) return;
    event.preventDefault();  // tells the page's side that the call was taken
    const id = detail.slice(0, space);
    post(['call', token, detail.slice(space + 1)]).then(
      (reply) => answer(id, String(reply)),
      (e) => answer(id, JSON.stringify({ err: String(e && e.message ? e.message : e) })),
    );
  });
})();
