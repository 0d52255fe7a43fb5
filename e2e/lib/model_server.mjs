// A scripted stand-in for the agents' model services, on 127.0.0.1 only. It answers the streamed
// Messages API (claude) and the Responses API (codex) with one short conversation: a reply with a
// tool call, and once the tool's result comes back, a second reply. Side requests the tools make
// on their own (titles, token counts, model lists) get small well-formed answers. Every request is
// recorded so a scenario can check what the agent sent. It is also the agents' HTTP(S) proxy: a
// connection to any other host is refused and recorded, so nothing leaves the machine and a
// scenario can tell what a tool tried to reach.
import http from 'node:http';

const BODY_LIMIT = 8 << 20;
const REQUEST_TIMEOUT_MS = 30_000;

export const TOOL_MARK = 'kivo-tool-ran';
export const FIRST_REPLY = 'First reply: running a command.';
export const SECOND_REPLY = 'Second reply: the command ran.';
export const SIDE_REPLY = 'Kivo test';

function sse(res, events) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'close' });
  for (const [event, data] of events) res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
  res.end();
}

function json(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

// ---- Messages API -------------------------------------------------------------------------

const blocksOf = (message) => (typeof message?.content === 'string'
  ? [{ type: 'text', text: message.content }]
  : Array.isArray(message?.content) ? message.content : []);

// The conversation's state from the last user message: a tool result means the tool ran.
function claudeTurn(body) {
  const last = (body.messages || []).at(-1);
  const hasTools = Array.isArray(body.tools) && body.tools.some((t) => t.name === 'Bash');
  if (!hasTools) return 'side';
  if (blocksOf(last).some((b) => b.type === 'tool_result')) return 'second';
  return 'first';
}

function claudeEvents(model, blocks, stopReason, n) {
  const events = [['message_start', {
    type: 'message_start',
    message: {
      id: `msg_kivo_${n}`, type: 'message', role: 'assistant', model, content: [],
      stop_reason: null, stop_sequence: null, usage: { input_tokens: 12, output_tokens: 1 },
    },
  }]];
  blocks.forEach((block, index) => {
    if (block.type === 'text') {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } }]);
      events.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: block.text } }]);
    } else {
      events.push(['content_block_start', {
        type: 'content_block_start', index,
        content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} },
      }]);
      events.push(['content_block_delta', {
        type: 'content_block_delta', index,
        delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) },
      }]);
    }
    events.push(['content_block_stop', { type: 'content_block_stop', index }]);
  });
  events.push(['message_delta', {
    type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: 8 },
  }]);
  events.push(['message_stop', { type: 'message_stop' }]);
  return events;
}

// `script(body, n)` may answer a main-conversation request with its own content blocks (text
// and tool_use blocks as `{ type, text }` / `{ type, id, name, input }`) and stop reason; when
// it answers nothing the scripted conversation above is used.
function answerMessages(res, body, n, script) {
  const turn = claudeTurn(body);
  const model = body.model || 'claude-test';
  let blocks = [{ type: 'text', text: SIDE_REPLY }];
  let stop = 'end_turn';
  const own = turn === 'side' ? null : script?.(body, n);
  if (own) {
    blocks = own.blocks;
    stop = own.stop ?? (blocks.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn');
  } else if (turn === 'first') {
    blocks = [
      { type: 'text', text: FIRST_REPLY },
      { type: 'tool_use', id: `toolu_kivo_${n}`, name: 'Bash', input: { command: `echo ${TOOL_MARK}`, description: 'Print a mark' } },
    ];
    stop = 'tool_use';
  } else if (turn === 'second') {
    blocks = [{ type: 'text', text: SECOND_REPLY }];
  }
  if (body.stream) return sse(res, claudeEvents(model, blocks, stop, n));
  json(res, 200, {
    id: `msg_kivo_${n}`, type: 'message', role: 'assistant', model, stop_reason: stop, stop_sequence: null,
    content: blocks.map((b) => (b.type === 'text' ? b : { type: 'tool_use', id: b.id, name: b.name, input: b.input })),
    usage: { input_tokens: 12, output_tokens: 8 },
  });
}

// ---- Responses API ------------------------------------------------------------------------

function codexTurn(body) {
  const input = Array.isArray(body.input) ? body.input : [];
  const last = input.at(-1);
  if (last && (last.type === 'function_call_output' || last.type === 'custom_tool_call_output')) return 'second';
  const hasTools = Array.isArray(body.tools) && body.tools.length > 0;
  return hasTools ? 'first' : 'side';
}

// A call of whichever shell tool the agent offers, with arguments in that tool's own shape.
function shellCall(tools, n) {
  const call_id = `call_kivo_${n}`;
  const byName = (name) => tools.find((t) => t.type === 'function' && t.name === name);
  if (byName('exec_command')) {
    return { type: 'function_call', name: 'exec_command', call_id, arguments: JSON.stringify({ cmd: `echo ${TOOL_MARK}` }) };
  }
  if (byName('shell_command')) {
    return { type: 'function_call', name: 'shell_command', call_id, arguments: JSON.stringify({ command: `echo ${TOOL_MARK}` }) };
  }
  return { type: 'function_call', name: 'shell', call_id, arguments: JSON.stringify({ command: ['echo', TOOL_MARK] }) };
}

/** An assistant message of the Responses API. */
export const codexMessage = (text, id) => ({
  type: 'message', role: 'assistant', id, status: 'completed',
  content: [{ type: 'output_text', text, annotations: [] }],
});

// `script(body, n)` may answer a main-conversation request with its own output items (and
// `usage`); when it answers nothing the scripted conversation above is used.
function answerResponses(res, body, n, script) {
  const turn = codexTurn(body);
  const id = `resp_kivo_${n}`;
  const message = (text, i) => codexMessage(text, `msg_kivo_${n}_${i}`);
  let items = [message(SIDE_REPLY, 0)];
  let usage = { input_tokens: 12, input_tokens_details: { cached_tokens: 0 }, output_tokens: 8, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 20 };
  const own = script?.(body, n);
  if (own) {
    items = own.items;
    if (own.usage) usage = { ...usage, ...own.usage };
  } else if (turn === 'first') items = [message(FIRST_REPLY, 0), shellCall(body.tools, n)];
  else if (turn === 'second') items = [message(SECOND_REPLY, 0)];
  const events = [['response.created', { type: 'response.created', response: { id, status: 'in_progress' } }]];
  items.forEach((item, output_index) => {
    events.push(['response.output_item.added', { type: 'response.output_item.added', output_index, item: { ...item, status: 'in_progress' } }]);
    if (item.type === 'message') {
      events.push(['response.output_text.delta', {
        type: 'response.output_text.delta', item_id: item.id, output_index, content_index: 0, delta: item.content[0].text,
      }]);
    }
    events.push(['response.output_item.done', { type: 'response.output_item.done', output_index, item }]);
  });
  events.push(['response.completed', {
    type: 'response.completed',
    response: { id, status: 'completed', output: items, usage },
  }]);
  sse(res, events);
}

// ---- the server ---------------------------------------------------------------------------

/** The request offers the agent its tools: it belongs to the main conversation. */
const mainTurn = (body) => Array.isArray(body.tools) && body.tools.length > 0;

export async function startModelServer({ codexScript, claudeScript } = {}) {
  const requests = [];
  const outside = [];
  let count = 0;
  // While held, main-conversation requests get no answer until `release` (side requests still
  // do): the agent waits for its model as it would behind a network that drops its packets.
  let held = null;
  const answer = (req, res, path, body, n) => {
    if (req.method === 'POST' && path === '/v1/messages') return answerMessages(res, body, n, claudeScript);
    if (req.method === 'POST' && path === '/v1/responses') return answerResponses(res, body, n, codexScript);
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    let size = 0;
    req.setTimeout(REQUEST_TIMEOUT_MS, () => req.destroy());
    req.on('data', (c) => {
      size += c.length;
      if (size > BODY_LIMIT) { req.destroy(); return; }
      chunks.push(c);
    });
    req.on('end', () => {
      const n = ++count;
      if (/^[a-z]+:\/\//i.test(req.url) && !/^http:\/\/(127\.0\.0\.1|localhost)[:/]/.test(req.url)) {
        outside.push(`${req.method} ${req.url}`);
        return json(res, 403, { error: 'no outside traffic in tests' });
      }
      const path = new URL(req.url, 'http://127.0.0.1').pathname;
      let body = {};
      try { body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {}; } catch { body = {}; }
      requests.push({ method: req.method, path, body });
      try {
        if (req.method === 'POST' && path === '/v1/messages/count_tokens') return json(res, 200, { input_tokens: 12 });
        if (req.method === 'POST' && (path === '/v1/messages' || path === '/v1/responses')) {
          if (held && mainTurn(body)) {
            req.setTimeout(0);
            held.push(() => { try { answer(req, res, path, body, n); } catch {} });
            return;
          }
          return answer(req, res, path, body, n);
        }
        if (req.method === 'GET' && path === '/v1/models') return json(res, 200, { object: 'list', data: [], models: [] });
        json(res, 404, { type: 'error', error: { type: 'not_found_error', message: `no ${req.method} ${path} here` } });
      } catch (e) {
        json(res, 500, { type: 'error', error: { type: 'api_error', message: String(e) } });
      }
    });
  });
  server.on('connect', (req, socket) => {
    outside.push(`CONNECT ${req.url}`);
    socket.end('HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n');
  });
  server.keepAliveTimeout = 1000;
  await new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(0, '127.0.0.1', res);
  });
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    outside,
    // The requests of the main conversation: those that offered the agent its tools.
    turns: (path) => requests.filter((r) => r.path === path && mainTurn(r.body)),
    /** From now on main-conversation replies wait for `release`. */
    hold: () => { held = held ?? []; },
    /** Answers the replies held and stops holding. */
    release: () => {
      const waiting = held ?? [];
      held = null;
      for (const reply of waiting) reply();
    },
    /** How many replies wait to be released. */
    heldCount: () => held?.length ?? 0,
    close: () => new Promise((res) => {
      held = null;
      server.closeAllConnections?.();
      server.close(() => res());
    }),
  };
}
