// SPDX-License-Identifier: MIT
// A mock model for the Codex end-to-end test: Codex calls POST {base_url}/responses and reads server-sent
// events. For the prompt that mentions "Quorrel e2e" it asks to run one shell command (with whichever shell
// tool Codex offers); once the command's output comes back it answers with a message quoting it; anything else
// gets a short message. Listens on 127.0.0.1 only, on a port of the system's choosing, written to PORT_FILE.
//
//   node e2e_mock_model.mjs PORT_FILE LOG_FILE COMMAND
import fs from 'node:fs';
import http from 'node:http';

const [portFile, logFile, command] = process.argv.slice(2);
let responses = 0;

function log(entry) {
  fs.appendFileSync(logFile, JSON.stringify({t: Date.now(), ...entry}) + '\n');
}

function sse(events) {
  return events.map((event) => `event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`).join('');
}

function completed(id) {
  return {
    type: 'response.completed',
    response: {
      id,
      usage: {input_tokens: 10, input_tokens_details: null, output_tokens: 5, output_tokens_details: null,
              total_tokens: 15},
    },
  };
}

function message(id, text) {
  return {type: 'response.output_item.done',
          item: {type: 'message', role: 'assistant', id, content: [{type: 'output_text', text}]}};
}

function textOf(item) {
  if (typeof item.content === 'string') return item.content;
  return (item.content || []).map((part) => part.text || '').join('');
}

// The arguments for the shell tools Codex may offer, in the order we prefer them.
function shellCall(tools) {
  const names = new Set(tools.map((tool) => tool.name));
  if (names.has('exec_command')) return ['exec_command', {cmd: command}];
  if (names.has('shell_command')) return ['shell_command', {command}];
  if (names.has('shell')) return ['shell', {command: ['bash', '-lc', command]}];
  return null;
}

function reply(request) {
  const id = `resp_${++responses}`;
  const input = Array.isArray(request.input) ? request.input : [];
  let lastUser = -1;
  input.forEach((item, index) => { if (item.role === 'user') lastUser = index; });
  const output = input.slice(lastUser + 1).find((item) => item.type === 'function_call_output');
  if (output) {
    const text = typeof output.output === 'string' ? output.output : JSON.stringify(output.output);
    return {id, kind: 'message', body: sse([{type: 'response.created', response: {id}},
                                            message(`msg_${id}`, `Mock model saw the tool result: ${text}`),
                                            completed(id)])};
  }
  const asked = lastUser >= 0 && textOf(input[lastUser]).includes('Quorrel e2e');
  const call = asked ? shellCall(Array.isArray(request.tools) ? request.tools : []) : null;
  if (call) {
    const [name, args] = call;
    return {id, kind: `call ${name}`, body: sse([
      {type: 'response.created', response: {id}},
      {type: 'response.output_item.done',
       item: {type: 'function_call', call_id: `call_${id}`, name, arguments: JSON.stringify(args)}},
      completed(id)])};
  }
  return {id, kind: 'message', body: sse([{type: 'response.created', response: {id}},
                                          message(`msg_${id}`, 'Mock model: nothing to do.'), completed(id)])};
}

const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    if (req.method !== 'POST' || !req.url.endsWith('/responses')) {
      log({method: req.method, url: req.url, status: 404});
      res.writeHead(404, {'content-type': 'application/json'});
      res.end('{"error":{"message":"not found"}}');
      return;
    }
    let request = {};
    try { request = JSON.parse(body); } catch { /* answered like an empty request */ }
    const answer = reply(request);
    log({method: req.method, url: req.url, id: answer.id, kind: answer.kind,
         tools: (request.tools || []).map((tool) => tool.name || tool.type)});
    res.writeHead(200, {'content-type': 'text/event-stream', 'cache-control': 'no-cache'});
    res.end(answer.body);
  });
});

server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile, String(server.address().port));
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
