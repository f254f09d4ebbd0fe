// SPDX-License-Identifier: MIT
// A mock model for the Codex end-to-end test: Codex calls POST {base_url}/responses and reads server-sent
// events. A prompt that contains "Quorrel e2e N" asks to run `touch quorrel-e2e-N.txt` outside the sandbox,
// with a reason, so that a terminal on approval policy "on-request" and a read-only sandbox asks the user
// first; once the command's output comes back it answers with a message quoting it. The terminal's
// title-generation request gets a fixed title; anything else a short message. Listens on 127.0.0.1 only, on a
// port of the system's choosing, written to PORT_FILE; one JSON line per request goes to LOG_FILE.
//
//   node e2e_mock_model.mjs PORT_FILE LOG_FILE
import fs from 'node:fs';
import http from 'node:http';

const [portFile, logFile] = process.argv.slice(2);
const reason = 'Quorrel approval test: may I run this harmless command?';
let responses = 0;

// "mono" is CLOCK_MONOTONIC in ms, the clock of the script's and the driver's times.
function log(entry) {
  const mono = Number(process.hrtime.bigint() / 1000000n);
  fs.appendFileSync(logFile, JSON.stringify({t: Date.now(), mono, ...entry}) + '\n');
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

// The call of whichever shell tool Codex offers, asking to leave the sandbox: in a read-only sandbox that
// is what makes the terminal ask (with the reason) instead of refusing the write.
function shellCall(tools, command) {
  const names = new Set(tools.map((tool) => tool.name));
  const escalation = {sandbox_permissions: 'require_escalated', justification: reason};
  if (names.has('exec_command')) return ['exec_command', {cmd: command, ...escalation}];
  if (names.has('shell_command')) return ['shell_command', {command, ...escalation}];
  if (names.has('shell')) return ['shell', {command: ['bash', '-lc', command], ...escalation}];
  return null;
}

function reply(request) {
  const id = `resp_${++responses}`;
  const input = Array.isArray(request.input) ? request.input : [];
  const tools = Array.isArray(request.tools) ? request.tools : [];
  let lastUser = -1;
  input.forEach((item, index) => { if (item.role === 'user') lastUser = index; });
  const prompt = lastUser >= 0 ? textOf(input[lastUser]) : '';
  const done = (kind, text) => ({id, kind, prompt: prompt.slice(-200), body: sse([
    {type: 'response.created', response: {id}}, message(`msg_${id}`, text), completed(id)])});

  if (tools.length === 0 && /title/i.test(String(request.instructions || '') + prompt))
    return done('title', 'Mock task title');
  const output = input.slice(lastUser + 1).find((item) => item.type === 'function_call_output');
  if (output) {
    const text = typeof output.output === 'string' ? output.output : JSON.stringify(output.output);
    return done('result', `Mock model saw the tool result: ${text}`);
  }
  const asked = /Quorrel e2e (\d+)/.exec(prompt);
  const call = asked ? shellCall(tools, `touch quorrel-e2e-${asked[1]}.txt`) : null;
  if (!call) return done('message', 'Mock model: nothing to do.');
  const [name, args] = call;
  return {id, kind: `call ${name}`, prompt: prompt.slice(-200), body: sse([
    {type: 'response.created', response: {id}},
    {type: 'response.output_item.done',
     item: {type: 'function_call', call_id: `call_${id}`, name, arguments: JSON.stringify(args)}},
    completed(id)])};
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
    log({url: req.url, id: answer.id, kind: answer.kind, prompt: answer.prompt,
         tools: (request.tools || []).map((tool) => tool.name || tool.type)});
    res.writeHead(200, {'content-type': 'text/event-stream', 'cache-control': 'no-cache'});
    res.end(answer.body);
  });
});

server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile, String(server.address().port));
});
process.on('SIGTERM', () => process.exit(0));
